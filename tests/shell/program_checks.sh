#!/usr/bin/env bash
# Checks on the built program, run from outside as a user runs it.
# Usage: program_checks.sh CHECK PROGRAM [SHIM]   (companion: PROGRAM is the companion
# benchmark; clock_failure: SHIM is the library that fails a clock reading)
set -u

check=$1
program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A cross build's program runs under the emulator named here (split on blanks).
run_program() {
    ${ARRAYS_VS_CLASSES_EMULATOR:-} "$program" "$@"
}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

case $check in
report)
    # Arguments are ignored; the report keeps its 22-line shape, stderr stays empty.
    run_program --help extra > "$work/out" 2> "$work/err"
    status=$?
    [ "$status" -eq 0 ] || fail "exit status $status"
    [ ! -s "$work/err" ] || fail "stderr: $(cat "$work/err")"
    "$(dirname "$0")/check_report_shape.sh" "$work/out" || fail "report shape"
    ;;
calls)
    if [ -n "${ARRAYS_VS_CLASSES_NO_VALGRIND:-}" ]; then
        echo "SKIPPED: calls: $ARRAYS_VS_CLASSES_NO_VALGRIND"
        exit 77
    fi
    # One real call per element in each pass to the routines themselves (not
    # to clones with rewritten signatures), and all six blocks obtained,
    # whatever the compiler inlined or dropped.
    valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
        --compress-strings=no --compress-pos=no "$program" > /dev/null 2> "$work/err" ||
        fail "valgrind: $(cat "$work/err")"
    awk -v program="$(readlink -f "$program")" '
        /^ob=/ { object = substr($0, 4) }
        /^cfn=/ { callee = substr($0, 5) }
        /^calls=/ {
            split(substr($0, 7), count, " ")
            if (callee == "add_arrays(float const*, float const*, float*)") arrays += count[1]
            if (callee == "xyz::operator+(xyz const&) const") vectors += count[1]
            if (callee == "calloc" && object == program) blocks += count[1]
        }
        END {
            printf "add_arrays calls: %d, xyz::operator+ calls: %d, calloc calls: %d\n", arrays, vectors, blocks
            exit !(arrays == 1000000 && vectors == 1000000 && blocks == 6)
        }' "$work/callgrind.out" || fail "call counts"
    ;;
out_of_memory)
    # A buffer that cannot be obtained is named on stderr and fails the run, without a crash.
    if [ -n "${ARRAYS_VS_CLASSES_EMULATOR:-}" ]; then
        echo "SKIPPED: out_of_memory: an address-space limit would stop the emulator itself"
        exit 77
    fi
    (ulimit -v 40000 && run_program) > "$work/out" 2> "$work/err"
    status=$?
    [[ $status -ne 0 && $status -lt 128 ]] || fail "exit status $status"
    grep -Eq '^arrays_vs_classes: cannot obtain (array|vector)_(a|b|sum) \(12000000 bytes\)$' "$work/err" ||
        fail "stderr: $(cat "$work/err")"
    ;;
unwritable_output)
    # A report that cannot be written is not a success.
    run_program > /dev/full 2> "$work/err"
    status=$?
    [[ $status -ne 0 && $status -lt 128 ]] || fail "exit status $status"
    grep -q 'report could not be written' "$work/err" || fail "stderr: $(cat "$work/err")"
    ;;
clock_failure)
    # Each reading of the clock failing in turn, the start instant read before
    # main first: one line on stderr naming the clock, a failed run, and no
    # figure from the failed reading. A sixth reading fails none: there is none.
    if [ -n "${ARRAYS_VS_CLASSES_EMULATOR:-}" ]; then
        echo "SKIPPED: clock_failure: the shim would be preloaded into the emulator, not the program"
        exit 77
    fi
    if [ -n "${ARRAYS_VS_CLASSES_NO_PRELOAD:-}" ]; then
        echo "SKIPPED: clock_failure: $ARRAYS_VS_CLASSES_NO_PRELOAD"
        exit 77
    fi
    shim=$3
    printf '\nProving that arrays are faster than classes,\n\nBy Tamsivorn, 30 september 2003\n\n%s\n\n%s\n' \
        ---------------------------------- '1000000 random vectors and arrays created' > "$work/filled"
    for reading in 1 2 3 4 5 6; do
        ARRAYS_VS_CLASSES_FAILING_CLOCK_READING=$reading LD_PRELOAD=$shim run_program \
            > "$work/out" 2> "$work/err"
        status=$?
        # An unoptimised build says so first; that line is not the clock's.
        grep -v '^arrays_vs_classes: built without optimisation' "$work/err" > "$work/clock_err"
        if [ "$reading" -eq 6 ]; then
            [[ $status -eq 0 && ! -s $work/clock_err ]] ||
                fail "reading 6: exit status $status, stderr: $(cat "$work/err")"
            "$(dirname "$0")/check_report_shape.sh" "$work/out" || fail "reading 6: report shape"
            continue
        fi
        when=
        [ "$reading" -eq 1 ] && when=' at start-up'
        [[ $status -ne 0 && $status -lt 128 ]] || fail "reading $reading: exit status $status"
        [ "$(cat "$work/clock_err")" = "arrays_vs_classes: cannot read the wall clock (CLOCK_REALTIME)$when: Invalid argument" ] ||
            fail "reading $reading: stderr: $(cat "$work/err")"
        # Both readings around the array pass are needed for its line.
        if [ "$reading" -le 3 ]; then
            cmp -s "$work/out" "$work/filled" || fail "reading $reading: stdout: $(cat "$work/out")"
        else
            { head -n 8 "$work/out" | cmp -s - "$work/filled" && [ "$(wc -l < "$work/out")" -eq 10 ] &&
                tail -n 1 "$work/out" | grep -Eq '^Adding 1000000 arrays: [ -][0-9]+\.[0-9]{6} seconds$'; } ||
                fail "reading $reading: stdout: $(cat "$work/out")"
        fi
    done
    ;;
companion)
    # A brief run of the companion benchmark covers both forms, warm and cold, without an error.
    run_program --benchmark_filter='/(warm/512|cold/)' --benchmark_min_time=0.01 \
        --benchmark_repetitions=1 --benchmark_format=json > "$work/out" 2> "$work/err"
    status=$?
    [ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/err")"
    for name in array/call/warm array/call/cold array/in_line/warm xyz/call/warm xyz/call/cold \
        xyz/in_line/cold; do
        grep -q "\"name\": \"$name/" "$work/out" || fail "no $name in the report"
    done
    ! grep -q '"error_occurred": true' "$work/out" || fail "a benchmark failed: $(grep error_message "$work/out")"
    ;;
*)
    fail "unknown check $check"
    ;;
esac
echo "PASS: $check"
