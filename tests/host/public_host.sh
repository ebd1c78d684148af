#!/usr/bin/env bash
# A host outside the tree that includes only the public headers and links
# only Ordella::ordella (tests/host/public_host): built against a temporary
# install, it records and catches what Close raises, and its own global
# HANDLE, RGB, MAX_PATH... compile beside the headers. The same host with
# framework/Types.h included as well must not compile, or the check proves
# nothing.
set -euo pipefail
build=$1
cxx=${2:-g++}
cxxflags=${3:-}
ldflags=${4:-}
src=$(cd "$(dirname "$0")/public_host" && pwd)
work=$(mktemp -d /tmp/ordella-public-host-XXXXXX)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
configure() {  # build folder, more cmake arguments
  local dir=$1
  shift
  cmake -S "$src" -B "$dir" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" "$@" >/dev/null
}

configure "$work/build"
out=$(cmake --build "$work/build" 2>&1) || { echo "the host does not build from the public headers:" >&2; echo "$out" >&2; exit 1; }
"$work/build/public-host" "$work"

configure "$work/leaky" -DHOST_ALL_FRAMEWORK_NAMES=ON
if out=$(cmake --build "$work/leaky" 2>&1); then
  echo "names.cpp compiled with framework/Types.h included: the check cannot fail" >&2
  exit 1
fi
grep -q 'HANDLE' <<<"$out" || { echo "the leaky build failed for another reason:" >&2; echo "$out" >&2; exit 1; }
echo "2 passed, 0 failed"
