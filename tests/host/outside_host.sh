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
. "$(dirname "$0")/host_build.sh"

cmake --install "$build" --prefix "$work/prefix" >/dev/null

# Every run path of what was installed names a folder that is there.
check_runpaths "$work"/prefix/lib*/libordella*.so.* "$work"/prefix/lib/*/libordella*.so.* "$work"/prefix/bin/*

host_build_and_run "$work/prefix" "$hostsrc" "$cxx" "$cxxflags" "$ldflags" "$work"
echo "2 passed, 0 failed"
