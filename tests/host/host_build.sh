# Sourced by the host tests: builds examples/host against an installed tree
# twice, through its CMake package and through pkg-config, and lets each
# build record.
#   host_build_and_run PREFIX HOSTSRC CXX CXXFLAGS LDFLAGS WORK
# PREFIX holds include/, lib/ (or lib/<multiarch>/) and the CMake package.

# recorded FOLDER: the example's four records are in one record set, its
# Chinese names as code page 936.
recorded() {
  local f
  f=$(ls "$1"/HOST*.KRB)
  [ "$(($(wc -l <"$f") - 1))" -eq 4 ] || { echo "$f: not 4 records" >&2; exit 1; }
  iconv -f CP936 -t UTF-8 "$f" | grep "^报警 .*FIC101" >/dev/null || { echo "$f: no 报警 FIC101 line" >&2; exit 1; }
}

# check_runpaths FILE...: every run path names a folder that is there.
check_runpaths() {
  local f runpath d
  for f in "$@"; do
    [ -f "$f" ] && [ ! -L "$f" ] || continue
    runpath=$(readelf -d "$f" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p; s/.*(RPATH).*\[\(.*\)\]/\1/p')
    IFS=: read -ra dirs <<<"$runpath"
    for d in "${dirs[@]}"; do
      d=${d//\$ORIGIN/$(dirname "$f")}
      [ -d "$d" ] || { echo "$f: run path $d is not a folder" >&2; exit 1; }
    done
  done
}

host_build_and_run() {
  local prefix=$1 hostsrc=$2 cxx=$3 cxxflags=$4 ldflags=$5 work=$6
  cmake -S "$hostsrc" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
  cmake --build "$work/build" >/dev/null
  "$work/build/ordella-host" "$work/rec-cmake"
  recorded "$work/rec-cmake"

  local pcpath="$prefix/lib/pkgconfig:$prefix/lib/x86_64-linux-gnu/pkgconfig"
  # shellcheck disable=SC2046,SC2086
  "$cxx" -std=c++17 $cxxflags -o "$work/host-pc" "$hostsrc/main.cpp" \
    $(PKG_CONFIG_PATH="$pcpath" pkg-config --cflags --libs ordella) \
    $ldflags -Wl,-rpath,"$prefix/lib" -Wl,-rpath,"$prefix/lib/x86_64-linux-gnu"
  "$work/host-pc" "$work/rec-pc"
  recorded "$work/rec-pc"
}
