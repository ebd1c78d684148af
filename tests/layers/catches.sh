#!/usr/bin/env bash
# catches.sh CHECKER FIXTURE: runs the include check on a small tree that
# breaks the layers and expects it to fail naming exactly the lines marked
# "// layers: KIND" (OS, GUI toolkit, database client) and no other: the
# unmarked includes are the ones each layer is allowed.
set -euo pipefail
checker=$1
fixture=$2
export LC_ALL=C

set +e
out=$(bash "$checker" "$fixture" 2>&1)
status=$?
set -e
if [ "$status" -ne 1 ]; then
  echo "expected exit status 1 from the check, got $status:"
  printf '%s\n' "$out"
  exit 1
fi

# "src/A.cpp:4: <unistd.h> is an OS header: only ..." => "src/A.cpp:4 OS"
actual=$(printf '%s\n' "$out" | sed -nE 's/^([^:]+:[0-9]+): .* is an? (.*) header: .*/\1 \2/p' | sort)
# "src/A.cpp:4:#include <unistd.h>  // layers: OS" => "src/A.cpp:4 OS"
expected=$(cd "$fixture" && grep -rnE '// layers: ' --include='*.h' --include='*.cpp' . | tr -d '\r' |
  sed -nE 's|^\./([^:]+:[0-9]+):.*// layers: (.*)$|\1 \2|p' | sort)
[ -n "$expected" ] || { echo "no marked lines in $fixture"; exit 1; }

if [ "$actual" != "$expected" ]; then
  echo "the check reported:"
  printf '%s\n' "$out"
  echo "differences (< marked but not reported, > reported but not marked):"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") || true
  exit 1
fi
echo "$(printf '%s\n' "$expected" | wc -l) marked includes reported, no other"
