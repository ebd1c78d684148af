#!/usr/bin/env bash
# Installs the built tree into a temporary prefix, then builds a host outside
# the tree twice (CMake package, pkg-config with C++17, which the public
# headers need and no more) and lets each record. The host
# is built with the compiler and flags of the library's build (a sanitizer
# build needs its runtime linked into the host).
set -euo pipefail
build=$1
hostsrc=$2
cxx=${3:-g++}
cxxflags=${4:-}
ldflags=${5:-}
work=$(mktemp -d /tmp/ordella-host-XXXXXX)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null

# recorded FOLDER: the example's four records are in one record set, its
# Chinese names as code page 936.
recorded() {
  local f
  f=$(ls "$1"/HOST*.KRB)
  [ "$(($(wc -l <"$f") - 1))" -eq 4 ] || { echo "$f: not 4 records" >&2; exit 1; }
  iconv -f CP936 -t UTF-8 "$f" | grep -q "^报警 .*FIC101" || { echo "$f: no 报警 FIC101 line" >&2; exit 1; }
}

# Every run path of what was installed names a folder that is there.
for f in "$work"/prefix/lib*/libordella*.so.* "$work"/prefix/lib/*/libordella*.so.* "$work"/prefix/bin/*; do
  [ -f "$f" ] && [ ! -L "$f" ] || continue
  runpath=$(readelf -d "$f" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p; s/.*(RPATH).*\[\(.*\)\]/\1/p')
  IFS=: read -ra dirs <<<"$runpath"
  for d in "${dirs[@]}"; do
    d=${d//\$ORIGIN/$(dirname "$f")}
    [ -d "$d" ] || { echo "$f: run path $d is not a folder" >&2; exit 1; }
  done
done

cmake -S "$hostsrc" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$work/build" >/dev/null
"$work/build/ordella-host" "$work/rec-cmake"
recorded "$work/rec-cmake"

PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig:$work/prefix/lib/x86_64-linux-gnu/pkgconfig" \
  "$cxx" -std=c++17 $cxxflags -o "$work/host-pc" "$hostsrc/main.cpp" $(PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig:$work/prefix/lib/x86_64-linux-gnu/pkgconfig" pkg-config --cflags --libs ordella) \
  $ldflags -Wl,-rpath,"$work/prefix/lib" -Wl,-rpath,"$work/prefix/lib/x86_64-linux-gnu"
"$work/host-pc" "$work/rec-pc"
recorded "$work/rec-pc"
echo "2 passed, 0 failed"
