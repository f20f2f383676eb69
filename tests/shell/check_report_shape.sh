#!/usr/bin/env bash
# Compares a report with the program's 22-line shape, line for line, numbers aside.
# Usage: check_report_shape.sh FILE [--crlf]   (--crlf: every line must end in CR LF)
set -u

file=$1
if [ "${2:-}" = --crlf ]; then
    ending=$'\r'
else
    ending=
fi

seconds='[ -][0-9]+\.'
patterns=(
    ''
    'Proving that arrays are faster than classes,'
    ''
    'By Tamsivorn, 30 september 2003'
    ''
    '-{34}'
    ''
    '1000000 random vectors and arrays created'
    ''
    "Adding 1000000 arrays: ${seconds}[0-9]{6} seconds"
    "Adding 1000000 vectors: ${seconds}[0-9]{6} seconds"
    ''
    'Calculating 1000000 additions of random vectors took:'
    ''
    "${seconds}[0-9]{3} seconds using the xyz vector class"
    "${seconds}[0-9]{3} seconds using arrays"
    ''
    'Therefore arrays are  *-?([0-9]+\.[0-9]{3}|inf|nan) x faster than xyz classes\.'
    ''
    'Thanks to Quennith and Ostravel for nagging me until I wrote this'
    ''
    '-{34}'
)

mapfile -t lines < "$file"
status=0
if [ "${#lines[@]}" -ne "${#patterns[@]}" ]; then
    echo "expected ${#patterns[@]} lines, got ${#lines[@]}" >&2
    status=1
fi
# The file must end with a line break, or mapfile would have hidden a missing one.
[ -z "$(tail -c 1 "$file")" ] || { echo "last line is not ended" >&2; status=1; }
for index in "${!patterns[@]}"; do
    line=${lines[index]-<missing>}
    if ! [[ $line =~ ^${patterns[index]}${ending}$ ]]; then
        echo "line $((index + 1)): '${line%$'\r'}' does not match '${patterns[index]}'" >&2
        status=1
    fi
done
exit $status
