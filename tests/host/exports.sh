#!/usr/bin/env bash
# Every dynamic symbol that the library defines belongs to COrdellaDll.
set -euo pipefail
lib=$1
syms=$(nm -D --defined-only "$lib" | awk '{print $3}' | c++filt)
[ -n "$syms" ] || { echo "no exported symbols in $lib"; exit 1; }
others=$(printf '%s\n' "$syms" | grep -v 'COrdellaDll' | grep -vE '^(_init|_fini|_edata|_end|__bss_start|ORDELLA_[0-9.]*)$' || true)
if [ -n "$others" ]; then
  echo "exported besides COrdellaDll:"
  printf '%s\n' "$others"
  exit 1
fi
printf '%s\n' "$syms" | grep 'COrdellaDll::AddFields' >/dev/null || { echo "AddFields is not exported"; exit 1; }
echo "1 passed, 0 failed"
