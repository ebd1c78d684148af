#!/usr/bin/env bash
# The Debian packages that `cpack -G DEB` made in the build folder: what each
# holds and needs, then, unpacked with dpkg-deb -x into a temporary folder
# (never into the system), a host built against them through the CMake
# package and pkg-config, the tools, and the settings dialog loaded from
# beside the library, with and without its package.
# Exit 77 (skipped) when the build folder has no packages of this build.
set -euo pipefail
build=$1
hostsrc=$2
cxx=${3:-g++}
cxxflags=${4:-}
ldflags=${5:-}
. "$(dirname "$0")/host_build.sh"

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
deb() { echo "$build/${1}_${version}_${arch}.deb"; }
for p in libordella1 libordella-ui1 libordella-dev ordella-tools; do
  if [ ! -f "$(deb $p)" ] || [ "$(deb $p)" -ot "$build/src/libordella.so" ]; then
    echo "no packages of this build in $build (run cpack -G DEB there first)"
    exit 77
  fi
done
work=$(mktemp -d /tmp/ordella-packages-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
files() { dpkg-deb -c "$(deb "$1")" | awk '{print $6}'; }

# Debian's checks find no error in them.
if command -v lintian >/dev/null; then
  lint=$(lintian --fail-on error --tag-display-limit 0 "$(deb libordella1)" "$(deb libordella-ui1)" \
    "$(deb libordella-dev)" "$(deb ordella-tools)" 2>&1) || fail "lintian found errors: $lint"
  printf '%s\n' "$lint" | grep -v 'root privileges' || true
fi

# What each package holds and needs. The libraries' folder is /usr/lib, or
# its multiarch folder in a build for the /usr prefix.
lib='usr/lib(/[a-z0-9_]+-linux-gnu[a-z0-9_]*)?'
gui='wx|gtk|gdk|libx11|xcb|cairo|pango'
field libordella1 Depends | grep -Eiq "$gui" && fail "libordella1 depends on a display package: $(field libordella1 Depends)"
files libordella1 | grep -Eq "$lib/libordella.so.1$" || fail "libordella1 lacks libordella.so.1"
files libordella1 | grep -Eq 'ui|\.h$|\.so$' && fail "libordella1 holds more than the run-time libraries"
files libordella-ui1 | grep -Eq "$lib/libordella-ui.so.1$" || fail "libordella-ui1 lacks the dialogs"
files libordella-ui1 | grep -Eq "$lib/libordella-framework-ui.so.1$" || fail "libordella-ui1 lacks the window library"
field libordella-ui1 Depends | grep 'libwxgtk3.2' >/dev/null || fail "libordella-ui1 does not depend on wx"
files libordella-dev | grep 'usr/include/ordella/framework/String.h$' >/dev/null || fail "libordella-dev lacks the framework's headers"
files libordella-dev | grep -Eq "$lib/pkgconfig/ordella.pc$" || fail "libordella-dev lacks ordella.pc"
files libordella-dev | grep 'framework-ui\.so$' >/dev/null && fail "libordella-dev links to the window library of another package"
files ordella-tools | grep 'usr/share/man/man1/ordella-record.1.gz$' >/dev/null || fail "ordella-tools lacks the manual page"
for f in index.html app.js app.css; do
  files ordella-tools | grep "usr/share/ordella/web/$f$" >/dev/null || fail "ordella-tools lacks the trend page's $f"
done
field ordella-tools Depends | grep -E '(^|, )libjs-dygraphs($|,| )' >/dev/null ||
  fail "ordella-tools does not depend on libjs-dygraphs: $(field ordella-tools Depends)"
field ordella-tools Depends | grep 'libcpp-httplib' >/dev/null ||
  fail "ordella-tools does not depend on the HTTP library: $(field ordella-tools Depends)"
for p in libordella-ui1 libordella-dev ordella-tools; do
  field $p Depends | grep "libordella1 (= $version)" >/dev/null || fail "$p does not depend on libordella1 (= $version)"
done
for p in libordella1 libordella-ui1 libordella-dev ordella-tools; do
  files $p | grep "usr/share/doc/$p/copyright$" >/dev/null || fail "$p has no copyright file"
done

# A headless machine: the libraries, the development files and the tools,
# no dialogs. The CMake package needs nothing of the dialogs' package.
root=$work/root
for p in libordella1 libordella-dev ordella-tools; do dpkg-deb -x "$(deb $p)" "$root"; done
check_runpaths "$root"/usr/lib/lib*.so.* "$root"/usr/lib/*/lib*.so.* "$root"/usr/bin/*
libdir=$(dirname "$(find "$root/usr/lib" -name libordella.so.1)")
ldd "$libdir/libordella.so.1" | grep -E 'not found|libordella' | grep -v "$root" &&
  fail "libordella.so.1 does not find its libraries beside it"
host_build_and_run "$root/usr" "$hostsrc" "$cxx" "$cxxflags" "$ldflags" "$work/host"
"$root/usr/bin/ordella-record" --version | grep "$version" >/dev/null || fail "ordella-record --version"
"$root/usr/bin/ordella-view" --version | grep "$version" >/dev/null || fail "ordella-view --version"
# serve finds the page installed beside it, and the chart where Debian puts it.
serve_out=$work/serve.out
mkdir -p "$work/served"
"$root/usr/bin/ordella-view" serve --path "$work/served" --listen 127.0.0.1:0 >"$serve_out" 2>&1 &
serve_pid=$!
for _ in $(seq 50); do grep -q 'http://' "$serve_out" && break; sleep 0.1; done
serve_url=$(grep -o 'http://[^ ]*' "$serve_out" || true)
fetch() { python3 -c 'import sys, urllib.request; sys.stdout.write(urllib.request.urlopen(sys.argv[1], timeout=10).read().decode())' "$1"; }
page=$(fetch "$serve_url" 2>&1 && fetch "${serve_url}dygraphs/dygraph.min.js" >/dev/null 2>&1) || page=
kill "$serve_pid" 2>/dev/null || true
wait "$serve_pid" 2>/dev/null || true
grep -q 'app.js' <<<"$page" || fail "the installed ordella-view serve does not serve its page: $(cat "$serve_out")"
# The window library is asked for as a component, and is missing here.
mkdir -p "$work/ui-src"
cat >"$work/ui-src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(UiComponent CXX)  # a language, so that the multiarch folders are searched
find_package(Ordella CONFIG REQUIRED)
find_package(Ordella CONFIG QUIET COMPONENTS ui)
message(STATUS "ordella ui: ${Ordella_ui_FOUND}")
CMAKE
ui_found() {
  cmake -S "$work/ui-src" -B "$work/ui-build" -DCMAKE_PREFIX_PATH="$root/usr" | sed -n 's/^-- ordella ui: //p'
  rm -rf "$work/ui-build"
}
[ "$(ui_found)" = FALSE ] || fail "without libordella-ui1 the ui component is found: $(ui_found)"
# settings: what --settings traces without a display (it records nothing).
settings() { DISPLAY= WAYLAND_DISPLAY= "$root/usr/bin/ordella-record" --settings --trace --path "$work/rec" 2>&1 || true; }
out=$(settings)
grep -q "settings dialog is not installed: $libdir/libordella-ui.so.1" <<<"$out" ||
  fail "without libordella-ui1, --settings does not say the dialog is missing: $out"

# With the dialogs' package: the library loads them from beside itself.
dpkg-deb -x "$(deb libordella-ui1)" "$root"
check_runpaths "$root"/usr/lib/lib*.so.* "$root"/usr/lib/*/lib*.so.*
out=$(settings)
grep -q "settings dialog cannot be shown: no display" <<<"$out" ||
  fail "with libordella-ui1, --settings does not reach the dialog: $out"
[ "$(ui_found)" = TRUE ] || fail "with libordella-ui1 the ui component is not found: $(ui_found)"
echo "6 passed, 0 failed"
