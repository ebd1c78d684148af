#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time, for ctest:
#   run_fuzz.sh FUZZER SEED_CORPUS ARTIFACT_DIR SECONDS [libFuzzer flags...]
# The fuzzer works on a scratch copy of the seed corpus, so the source tree
# is never written. A crash, leak or timeout fails the run; the input that
# caused it stays in ARTIFACT_DIR (to be added to the seed corpus once the
# fault is fixed) and its path and bytes are printed.
set -u
fuzzer=$1 seeds=$2 artifacts=$3 seconds=$4
shift 4
work=$(mktemp -d "${TMPDIR:-/tmp}/ordella-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$artifacts" "$work/corpus"
cp -R "$seeds"/. "$work/corpus/"
touch "$work/started"
# Targets that need a scratch folder make it here, so it goes with the run.
export TMPDIR=$work

"$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$@" "$work/corpus"
status=$?

found=0
while IFS= read -r -d '' input; do
  found=1
  echo "== input that failed: $input ($(stat -c %s "$input") bytes)"
  od -A d -t x1z -v "$input" | head -n 64
done < <(find "$artifacts" -type f -newer "$work/started" -print0)
if [ "$status" -eq 0 ] && [ "$found" -eq 1 ]; then status=1; fi
exit "$status"
