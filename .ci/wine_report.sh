#!/usr/bin/env bash
# Runs the Windows build under Wine in a fresh prefix and checks its whole
# report, line for line, numbers aside, with Windows' CR LF line ends.
# Usage: .ci/wine_report.sh PATH/TO/arrays_vs_classes.exe
set -euo pipefail

exe=$1
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX WINEDEBUG=-all
WINEPREFIX=$(mktemp -d)
trap '/usr/lib/wine/wineserver -k 2> /dev/null || true; rm -rf "$WINEPREFIX"' EXIT

status=0
/usr/lib/wine/wine64 "$exe" > "$WINEPREFIX/report" 2> "$WINEPREFIX/wine.log" || status=$?
if [ "$status" -ne 0 ]; then
    echo "exit status $status; Wine said:" >&2
    cat "$WINEPREFIX/wine.log" >&2
    exit 1
fi
tr -d '\r' < "$WINEPREFIX/report"
"$here/../tests/shell/check_report_shape.sh" "$WINEPREFIX/report" --crlf
