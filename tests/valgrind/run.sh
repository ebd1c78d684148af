#!/usr/bin/env bash
# Runs the database suites of a build under valgrind's memcheck: the
# providers, the queries, the connections (one server or several) and the
# ODBC tests of the data-access layer, and
# the store's database and safety suites, on every database the environment
# names (ORDELLA_TEST_PG, ORDELLA_TEST_MARIADB; SQLite always). A driver
# that writes into our buffers is not instrumented, so AddressSanitizer
# cannot see it; valgrind can. Any error (past drivers.supp) or any failed
# test fails the run; definite leaks count as errors.
#   tests/valgrind/run.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
logs=$build/valgrind
rm -rf "$logs"
mkdir -p "$logs"

suites=(
  dataaccess/dataaccess_provider_test
  dataaccess/dataaccess_query_test
  dataaccess/dataaccess_odbc_test
  dataaccess/dataaccess_connect_test
  dataaccess/dataaccess_multihost_test
  store/store_db_test
  store/store_db_safety_test
)

pids=()
for s in "${suites[@]}"; do
  name=$(basename "$s")
  # One zone: the suites' windows are named in local time, and the other
  # zone's run adds time, not another path through a driver.
  TZ=Asia/Shanghai valgrind --error-exitcode=99 --suppressions="$here/drivers.supp" \
    --leak-check=full --errors-for-leak-kinds=definite --show-leak-kinds=definite \
    --num-callers=30 "$build/tests/$s" >"$logs/$name.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!suites[@]}"; do
  name=$(basename "${suites[$i]}")
  if wait "${pids[$i]}"; then
    echo "valgrind: $name: $(grep -E '^\[  PASSED' "$logs/$name.log" | head -1), no error"
  else
    failed=1
    echo "valgrind: $name FAILED; its log:" >&2
    grep -E '^==[0-9]+== (ERROR SUMMARY|Invalid|Conditional|Use of|Syscall|Source and|Mismatched|[0-9,]+ bytes in)|^\[  FAILED' \
      "$logs/$name.log" | head -40 >&2 || true
    echo "  (whole log: $logs/$name.log)" >&2
  fi
done
exit $failed
