#!/usr/bin/env bash
# A host that records and never shows the settings dialog loads no display
# stack: neither the library nor anything it needs, directly or through the
# libraries it needs, is a wx, GTK, GDK or X library. The dialogs' library
# lies beside it, needs them, and exports its one entry.
set -euo pipefail
lib=$1
ui=$2
gui='lib(wx_|gtk|gdk|X11|xcb|cairo|pango|atk)'
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || { echo "$lib: no NEEDED entries read"; exit 1; }
if printf '%s\n' "$needed" | grep -E "^$gui"; then
  echo "$lib needs a display library (above)"
  exit 1
fi
closure=$(ldd "$lib")
if printf '%s\n' "$closure" | grep -E "$gui"; then
  echo "$lib loads a display library through its dependencies (above)"
  exit 1
fi
if printf '%s\n' "$closure" | grep 'not found'; then exit 1; fi
# The check sees display libraries where they are.
[ "$(dirname "$ui")" = "$(dirname "$lib")" ] || { echo "$ui is not beside $lib"; exit 1; }
# (The closure is read whole first: grep -q stops at its first match, and
# under pipefail the writer's SIGPIPE would fail the pipe.)
uiclosure=$(ldd "$ui")
grep -qE "libwx_gtk" <<<"$uiclosure" || { echo "$ui: no wx library in its closure, the check proves nothing"; exit 1; }
# The dialogs' library exports its versioned entry and nothing else.
exports=$(nm -D --defined-only "$ui" | awk '{print $3}' | grep -vE '^(_init|_fini|_edata|_end|__bss_start)$' || true)
[ "$exports" = ordella_ui_set_krb_v2 ] || { echo "$ui exports:"; printf '%s\n' "$exports"; exit 1; }
echo "$lib: $(printf '%s\n' "$closure" | wc -l) libraries, none of the display stack"
echo "2 passed, 0 failed"
