#!/usr/bin/env bash
# The README's install step installs the build folder that scripts/demo
# makes, so that it works right after the main job.
#   readme_install.sh SOURCE_DIR
set -euo pipefail
src=$1
demo_build=$(sed -n 's/^cmake -S \. -B \([^ ]*\).*/\1/p' "$src/scripts/demo" | head -n 1)
[ -n "$demo_build" ] || { echo "scripts/demo: no cmake -S . -B line" >&2; exit 1; }
steps=$(grep -E '^cmake --install ' "$src/README.md" || true)
[ -n "$steps" ] || { echo "README.md: no cmake --install step" >&2; exit 1; }
if ! grep -qE "^cmake --install $demo_build( |$)" <<<"$steps"; then
  echo "README.md installs another build than scripts/demo's $demo_build/:" >&2
  echo "$steps" >&2
  exit 1
fi
echo "1 passed, 0 failed"
