#!/usr/bin/env bash
# Checks on the built program, run from outside as a user runs it.
# Usage: program_checks.sh CHECK PROGRAM [EXTRA]   (companion*: PROGRAM is the companion
# benchmark; clock_failure: EXTRA is the library that fails a clock reading;
# companion_context: the configured build type; companion_memory: the peak_memory helper)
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

# The runs of a JSON results file, one line each: name, run type, iterations, and the
# real time of an iteration in seconds. The library writes one field a line.
json_runs() {
    awk -F': ' '
        function value(field) { gsub(/[",]/, "", field); return field }
        /^      "name":/ { name = value($2) }
        /^      "run_type":/ { type = value($2) }
        /^      "iterations":/ { iterations = value($2) }
        /^      "real_time":/ { real = value($2) }
        /^      "time_unit":/ {
            unit = value($2)
            scale = unit == "ns" ? 1e-9 : unit == "us" ? 1e-6 : unit == "ms" ? 1e-3 : 1
            print name, type, iterations, real * scale
        }' "$1"
}

# The names of the iteration runs of a JSON results file, each once, in the order reported.
reported_order() {
    json_runs "$1" | awk '$2 == "iteration" && !seen[$1]++ { print $1 }'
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
    # A brief run of the companion benchmark covers both forms, warm and cold, and their pair,
    # without an error.
    run_program --benchmark_filter='/(warm/512|cold/)' --benchmark_min_time=0.01 \
        --benchmark_repetitions=1 --benchmark_format=json > "$work/out" 2> "$work/err"
    status=$?
    [ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/err")"
    for name in array/call/warm array/call/cold array/in_line/warm xyz/call/warm xyz/call/cold \
        xyz/in_line/cold pair/call/warm; do
        grep -q "\"name\": \"$name/" "$work/out" || fail "no $name in the report"
    done
    ! grep -q '"error_occurred": true' "$work/out" || fail "a benchmark failed: $(grep error_message "$work/out")"
    ;;
companion_names)
    # Exactly the benchmarks the README lists, each in real time (the further forms share the
    # program's forms' loops in line, timed once); the pairs, of one quad a repetition, in the
    # time of their chunks.
    for form_loop in array/call array/in_line xyz/call xyz/in_line array_by_value/call \
        xyz_by_pointer/call; do
        for size in 512 8192 262144 1000000; do
            echo "$form_loop/warm/$size/real_time"
        done
        echo "$form_loop/cold/1000000/real_time"
    done > "$work/listed"
    for size in 512 8192 262144 1000000; do
        echo "pair/call/warm/$size/iterations:1/repeats:8/manual_time"
    done >> "$work/listed"
    sort "$work/listed" > "$work/expected"
    run_program --benchmark_list_tests=true > "$work/out" 2> "$work/err" ||
        fail "exit status $?: $(cat "$work/err")"
    sort "$work/out" | diff "$work/expected" - > "$work/diff" || fail "names: $(cat "$work/diff")"
    ;;
companion_console)
    # Counters that are not numbers (the variation of a counter that is 0 in every
    # repetition) are left out of the console's rows, not printed as nan.
    run_program --benchmark_filter='^xyz/call/(warm/512|cold)/' --benchmark_min_time=0.01 \
        --benchmark_repetitions=3 > "$work/out" 2> "$work/err" || fail "exit status $?: $(cat "$work/err")"
    for name in xyz/call/warm/512 xyz/call/cold/1000000; do
        grep -q "^${name}/real_time_cv " "$work/out" ||
            fail "no $name rows: $(cat "$work/out")"
    done
    # The rows only: the header names paths and machines.
    ! grep -E '^(array|xyz)/' "$work/out" | grep -i nan || fail "a row holds nan"
    ;;
companion_offsets)
    # Where the buffers sat, given by --buffer_offsets, is in the results of every repetition
    # and nowhere on the console, which shows rates.
    run_program --benchmark_filter='^(array/call|xyz/in_line)/(warm/512|cold)/' \
        --benchmark_min_time=0.01 --benchmark_repetitions=3 --buffer_offsets=64,128,192 \
        --benchmark_out="$work/out.json" > "$work/out" 2> "$work/err" ||
        fail "exit status $?: $(cat "$work/err")"
    ! grep -q page_offset "$work/out" || fail "console: $(grep page_offset "$work/out")"
    awk '
        /^      "run_type":/ { iteration = /"iteration"/ }
        iteration && /^      "(a|b|sum)_page_offset":/ {
            name = $1; gsub(/[" :]/, "", name); value = $2 + 0
            want = name == "a_page_offset" ? 64 : name == "b_page_offset" ? 128 : 192
            if (value != want) { print name, value; bad = 1 }
            found++
        }
        END { print found " page offsets"; exit bad || found != 4 * 3 * 3 }' "$work/out.json" ||
        fail "offsets in the results: $(grep page_offset "$work/out.json")"
    ;;
companion_pairs)
    # A pair benchmark runs its own repetitions, one quad each, whatever
    # --benchmark_repetitions says; its counters are in every repetition of the results and
    # nowhere on the console. A malformed --pair_quads stops the companion before it runs, in
    # one line naming it.
    run_program --benchmark_filter='^pair/call/warm/512/' --pair_quads=3 --benchmark_repetitions=5 \
        --benchmark_out="$work/out.json" --benchmark_out_format=json > "$work/out" 2> "$work/err" ||
        fail "exit status $?: $(cat "$work/err")"
    ! grep -Eq 'array_ns|xyz_ns|probe_ns|passes_per_chunk' "$work/out" || fail "console: $(cat "$work/out")"
    quads=$(json_runs "$work/out.json" |
        grep -c '^pair/call/warm/512/iterations:1/repeats:3/manual_time iteration 1 ')
    [ "$quads" -eq 3 ] || fail "quads: $(json_runs "$work/out.json")"
    awk '
        /^      "run_type":/ { iteration = /"iteration"/ }
        iteration && /^      "(array_ns|xyz_ns|probe_ns|passes_per_chunk)":/ && $2 + 0 > 0 { found++ }
        END { print found " pair counters"; exit found != 4 * 3 }' "$work/out.json" ||
        fail "counters in the results: $(cat "$work/out.json")"
    for given in '' 0 1001 3x -2 ' 3'; do
        run_program --pair_quads="$given" > "$work/out" 2> "$work/err"
        status=$?
        [[ $status -ne 0 && $status -lt 128 ]] || fail "'$given': exit status $status"
        [ "$(cat "$work/err")" = "arrays_vs_classes_bench: --pair_quads=$given: want a whole number from 1 to 1000" ] ||
            fail "'$given': stderr: $(cat "$work/err")"
        [ ! -s "$work/out" ] || fail "'$given': stdout: $(cat "$work/out")"
    done
    # A flag that only begins like it is the library's to refuse.
    run_program --pair_quadsx=3 > "$work/out" 2> "$work/err"
    status=$?
    [[ $status -ne 0 && $status -lt 128 ]] || fail "--pair_quadsx=3: exit status $status"
    grep -q 'unrecognized command-line flag: --pair_quadsx=3$' "$work/err" ||
        fail "--pair_quadsx=3: stderr: $(cat "$work/err")"
    ;;
companion_bad_offsets)
    # Each malformed --buffer_offsets stops the companion before it runs, in one line naming it.
    for offsets in '' 1,2 1,2,3,4 4096,0,0 3,0,0 a,b,c -4,0,0 123456789012345678901234567890,0,0; do
        run_program --buffer_offsets="$offsets" > "$work/out" 2> "$work/err"
        status=$?
        [[ $status -ne 0 && $status -lt 128 ]] || fail "'$offsets': exit status $status"
        { [ "$(wc -l < "$work/err")" -eq 1 ] &&
            grep -qF -- "--buffer_offsets=$offsets: want A,B,SUM" "$work/err"; } ||
            fail "'$offsets': stderr: $(cat "$work/err")"
        [ ! -s "$work/out" ] || fail "'$offsets': stdout: $(cat "$work/out")"
    done
    ;;
companion_color)
    # The last --benchmark_color given wins: colour escapes with true last, none with false.
    for colors in 'true false:no' 'false true:yes'; do
        read -r -a given <<< "${colors%:*}"
        run_program --benchmark_filter='^xyz/call/warm/512/' --benchmark_min_time=0.001 \
            --benchmark_repetitions=1 "${given[@]/#/--benchmark_color=}" > "$work/out" 2> "$work/err" ||
            fail "exit status $?: $(cat "$work/err")"
        escaped=no
        grep -q $'\e\[' "$work/out" && escaped=yes
        [ "$escaped" = "${colors##*:}" ] || fail "--benchmark_color=${given[*]}: escapes: $escaped"
    done
    ;;
companion_unwritable_out)
    # Results that cannot be written fail the run at once, before any benchmark runs, in one
    # line naming the file; in either format the companion checks, the file named by the flag
    # or by the library's environment variable. The display goes to stdout as JSON, which
    # keeps the library's own notices off stderr.
    for given in flag:json flag:console environment:json; do
        format=${given#*:}
        if [ "${given%:*}" = flag ]; then
            run_program --benchmark_format=json --benchmark_out=/dev/full \
                --benchmark_out_format="$format" > "$work/out" 2> "$work/err"
        else
            BENCHMARK_OUT=/dev/full run_program --benchmark_format=json > "$work/out" 2> "$work/err"
        fi
        status=$?
        [[ $status -ne 0 && $status -lt 128 ]] || fail "$given: exit status $status"
        [ "$(cat "$work/err")" = "arrays_vs_classes_bench: cannot write the results to /dev/full" ] ||
            fail "$given: stderr: $(cat "$work/err")"
        ! grep -q '"run_type"' "$work/out" || fail "$given: benchmarks ran: $(cat "$work/out")"
    done
    ;;
companion_defaults)
    # Each default the companion sets holds unless the user's flag says otherwise.
    one=(--benchmark_filter='^xyz/call/warm/512/' --benchmark_out_format=json --benchmark_format=json)
    run_program "${one[@]}" --benchmark_out="$work/defaults.json" > "$work/defaults_display.json" \
        2> "$work/err" || fail "exit status $?: $(cat "$work/err")"
    run_program "${one[@]}" --benchmark_out="$work/given.json" --benchmark_repetitions=2 \
        --benchmark_display_aggregates_only=false --benchmark_min_time=0.2 \
        > "$work/given_display.json" 2> "$work/err" || fail "exit status $?: $(cat "$work/err")"
    iterations() { json_runs "$1" | grep -c ' iteration '; }
    # The longest repetition in seconds. The first repetition runs until it has taken
    # min_time, and the others repeat its iteration count, however fast they go.
    longest() { json_runs "$1" | awk '$2 == "iteration" && $3 * $4 > most { most = $3 * $4 }
        END { print most + 0 }'; }
    at_least() { awk -v seconds="$1" -v bound="$2" 'BEGIN { exit !(seconds >= bound) }'; }
    # 9 repetitions, only their aggregates displayed, of 0.05 s, not the library's 0.5 s.
    [ "$(iterations "$work/defaults.json")" -eq 9 ] || fail "default repetitions: $(json_runs "$work/defaults.json")"
    [ "$(iterations "$work/defaults_display.json")" -eq 0 ] ||
        fail "default display: $(json_runs "$work/defaults_display.json")"
    grep -q '_mean"' "$work/defaults_display.json" || fail "no aggregates displayed"
    { at_least "$(longest "$work/defaults.json")" 0.05 && ! at_least "$(longest "$work/defaults.json")" 0.5; } ||
        fail "default min_time: $(json_runs "$work/defaults.json")"
    [ "$(iterations "$work/given.json")" -eq 2 ] || fail "given repetitions: $(json_runs "$work/given.json")"
    [ "$(iterations "$work/given_display.json")" -eq 2 ] || fail "given display: $(json_runs "$work/given_display.json")"
    at_least "$(longest "$work/given.json")" 0.2 || fail "given min_time: $(json_runs "$work/given.json")"

    # Interleaved at random, twelve benchmarks of nine repetitions each finish in the order
    # they were registered once in 12! runs; not interleaved, always.
    for form in array xyz; do
        for loop in call in_line; do
            for size in 512 8192 262144; do
                echo "$form/$loop/warm/$size/real_time"
            done
        done
    done > "$work/registered"
    many=(--benchmark_filter='^(array|xyz)/.*/warm/(512|8192|262144)/' --benchmark_min_time=0.001
          --benchmark_out_format=json)
    run_program "${many[@]}" --benchmark_out="$work/interleaved.json" > /dev/null 2> "$work/err" ||
        fail "exit status $?: $(cat "$work/err")"
    run_program "${many[@]}" --benchmark_out="$work/in_turn.json" \
        --benchmark_enable_random_interleaving=false > /dev/null 2> "$work/err" ||
        fail "exit status $?: $(cat "$work/err")"
    reported_order "$work/interleaved.json" | sort | cmp -s - <(sort "$work/registered") ||
        fail "interleaved: $(reported_order "$work/interleaved.json")"
    ! reported_order "$work/interleaved.json" | cmp -s - "$work/registered" ||
        fail "the default does not interleave"
    reported_order "$work/in_turn.json" | cmp -s - "$work/registered" ||
        fail "not interleaved: $(reported_order "$work/in_turn.json")"
    ;;
companion_context)
    # The results name the configured build type, and an optimised one its -O flag; the
    # system's memory settings as the system shows them, and the allocator's tunables of the
    # environment, a control character in one made '?' (a blank kept).
    build_type=$3
    for variable in $(compgen -e | grep -E '^(GLIBC_TUNABLES$|MALLOC_)'); do
        unset "$variable"
    done
    GLIBC_TUNABLES=glibc.malloc.hugetlb=0 MALLOC_ARENA_MAX=2 MALLOC_OF_NO_USE=$'a\001b c' \
        run_program --benchmark_filter='^xyz/call/warm/512/' --benchmark_min_time=0.001 \
        --benchmark_repetitions=1 --benchmark_format=json > "$work/out" 2> "$work/err" ||
        fail "exit status $?: $(cat "$work/err")"
    grep -qxF "    \"build_type\": \"$build_type\"," "$work/out" || fail "context: $(head -n 40 "$work/out")"
    for setting in /sys/kernel/mm/transparent_hugepage/enabled:transparent_hugepage_enabled \
        /sys/kernel/mm/transparent_hugepage/defrag:transparent_hugepage_defrag \
        /proc/sys/kernel/randomize_va_space:randomize_va_space; do
        shown=$(head -n 1 "${setting%%:*}" 2> /dev/null) || shown="not visible"
        grep -qF "\"${setting##*:}\": \"$shown\"" "$work/out" ||
            fail "${setting##*:} is not '$shown': $(grep -F "${setting##*:}" "$work/out")"
    done
    tunables=$(grep -F '"allocator_tunables"' "$work/out")
    for variable in GLIBC_TUNABLES=glibc.malloc.hugetlb=0 MALLOC_ARENA_MAX=2 \
        'MALLOC_OF_NO_USE=a?b c'; do
        [[ $tunables == *"$variable"* ]] || fail "no $variable in $tunables"
    done
    run_program --benchmark_filter='^xyz/call/warm/512/' --benchmark_min_time=0.001 \
        --benchmark_repetitions=1 --benchmark_format=json > "$work/out" 2> "$work/err" ||
        fail "exit status $?: $(cat "$work/err")"
    grep -qF '"allocator_tunables": "none"' "$work/out" ||
        fail "tunables where none are set: $(grep -F allocator_tunables "$work/out")"
    case $build_type in
    Release | RelWithDebInfo)
        grep -Eq '^    "cxx_flags": "(.* )?-O[23]( .*)?",?$' "$work/out" ||
            fail "no -O2 or -O3 in $(grep cxx_flags "$work/out")"
        ;;
    esac
    # Whether the system shows how it scales the frequency, which the library cannot tell.
    visible=false
    [ ! -r /sys/devices/system/cpu/cpu0/cpufreq/scaling_governor ] || visible=true
    grep -qE "^    \"cpu_frequency_scaling_visible\": \"$visible\",?$" "$work/out" ||
        fail "$(grep cpu_frequency_scaling "$work/out") where it is $visible"
    # The CPU's name as the system gives it; an emulator may give the program another one.
    model=$(sed -n 's/^model name[[:space:]]*:[[:space:]]*//p' /proc/cpuinfo | head -n 1)
    if [ -n "$model" ] && [ -z "${ARRAYS_VS_CLASSES_EMULATOR:-}" ]; then
        entry="    \"cpu_model\": \"$model\""
        grep -qxF -e "$entry," -e "$entry" "$work/out" ||
            fail "cpu_model: $(grep cpu_model "$work/out") for '$model'"
    fi
    # The CPUs it may run on: pinned to the first and the last of its own, it names those two.
    affinity() { sed -n 's/^    "cpu_affinity": "\([0-9,]*\)",\{0,1\}$/\1/p' "$1"; }
    cpus=$(affinity "$work/out")
    [ -n "$cpus" ] || fail "no cpu_affinity in: $(head -n 40 "$work/out")"
    pinned=${cpus%%,*}
    [ "${cpus##*,}" = "$pinned" ] || pinned=$pinned,${cpus##*,}
    (
        taskset -pc "$pinned" "$BASHPID" > /dev/null &&
            run_program --benchmark_filter='^xyz/call/warm/512/' --benchmark_min_time=0.001 \
                --benchmark_repetitions=1 --benchmark_format=json
    ) > "$work/pinned" 2> "$work/err" ||
        fail "pinned to $pinned: exit status $?: $(cat "$work/err")"
    [ "$(affinity "$work/pinned")" = "$pinned" ] ||
        fail "pinned to $pinned: $(grep cpu_affinity "$work/pinned")"
    ;;
companion_memory)
    # Each cold iteration's result buffer is released: over many iterations the run holds
    # about as much as a run of no benchmark at all, not a 12 MB buffer an iteration.
    if [ -n "${ARRAYS_VS_CLASSES_EMULATOR:-}" ]; then
        echo "SKIPPED: companion_memory: the emulator's own memory would be counted with the program's"
        exit 77
    fi
    peak_memory=$3
    # Freed blocks would sit in the sanitizer's quarantine.
    export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0
    "$peak_memory" "$work/none_kib" "$program" --benchmark_filter=none > /dev/null 2> "$work/err" ||
        fail "exit status $?: $(cat "$work/err")"
    "$peak_memory" "$work/cold_kib" "$program" --benchmark_filter='^xyz/call/cold/' \
        --benchmark_repetitions=1 --benchmark_min_time=0.25 --benchmark_format=json \
        > "$work/out" 2> "$work/err" || fail "exit status $?: $(cat "$work/err")"
    iterations=$(json_runs "$work/out" | awk '$2 == "iteration" { print $3 }')
    growth=$(($(cat "$work/cold_kib") - $(cat "$work/none_kib")))
    echo "$iterations iterations, peak $growth KiB above a run of none"
    [ "${iterations:-0}" -ge 5 ] || fail "too few iterations to tell: $(json_runs "$work/out")"
    # Three result buffers of 12 MB, where the five unreleased ones of the fewest iterations
    # allowed would already be more.
    [ "$growth" -lt $((3 * 12000000 / 1024)) ] || fail "the cold run held $growth KiB more"
    ;;
*)
    fail "unknown check $check"
    ;;
esac
echo "PASS: $check"
