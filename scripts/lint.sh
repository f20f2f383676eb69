#!/usr/bin/env bash
# Every linter of the repository, each on every file of its language that git
# tracks: one line for each tool that finds nothing, the findings of each that
# does. The lint target, the CI leg and the pre-commit hooks all run this.
# Usage: scripts/lint.sh [STEP...]
#   STEP: black flake8 mypy shellcheck clang-format clang-tidy (default: all)
set -uo pipefail
cd "$(dirname "$0")/.." || exit

steps=(black flake8 mypy shellcheck clang-format clang-tidy)
failed=()
uninstalled=()

# Runs a tool quietly: its output is shown only when it finds something.
# Usage: run NAME FILE_COUNT COMMAND...
run() {
    local name=$1 count=$2 output
    shift 2
    if output=$("$@" 2>&1); then
        echo "$name: no finding in $count files"
    else
        [ -z "$output" ] || printf '%s\n' "$output"
        failed+=("$name")
    fi
}

# Usage: installed NAME PACKAGE COMMAND...: true when COMMAND runs; otherwise
# names the Debian package that brings it.
installed() {
    local name=$1 package=$2
    shift 2
    if "$@" > /dev/null 2>&1; then
        return 0
    fi
    echo "$name: not installed (apt-get install $package)"
    uninstalled+=("$package")
    failed+=("$name")
    return 1
}

# The report tool and its tests. Debian's modules may be in another python3
# than the first on PATH.
python_files() {
    mapfile -t files < <(git ls-files -- 'tools/*.py' 'tests/python/*.py')
    python=python3
    if ! python3 -c 'import black, flake8, mypy' > /dev/null 2>&1; then
        python=/usr/bin/python3
    fi
    [ "${#files[@]}" -gt 0 ] || { echo "$1: no Python files"; return 1; }
}

step_black() {
    python_files black || return 0
    installed black black "$python" -m black --version || return 0
    run black "${#files[@]}" "$python" -m black --check --diff --quiet -- "${files[@]}"
}

step_flake8() {
    python_files flake8 || return 0
    installed flake8 python3-flake8 "$python" -m flake8 --version || return 0
    run flake8 "${#files[@]}" "$python" -m flake8 -- "${files[@]}"
}

step_mypy() {
    python_files mypy || return 0
    installed mypy mypy "$python" -m mypy --version || return 0
    run mypy "${#files[@]}" "$python" -m mypy -- "${files[@]}"
}

# Files named *.sh, and the scripts without that ending whose first line runs
# a shell (.ci/run).
step_shellcheck() {
    local file first
    files=()
    while IFS= read -r file; do
        [ -f "$file" ] || continue
        if [[ $file == *.sh ]]; then
            files+=("$file")
            continue
        fi
        first=$(head -c 128 -- "$file" | head -n 1 | tr -d '\0')
        [[ $first =~ ^#!.*[/[:space:]](ba)?sh([[:space:]]|$) ]] && files+=("$file")
    done < <(git ls-files)
    installed shellcheck shellcheck shellcheck --version || return 0
    run shellcheck "${#files[@]}" shellcheck -- "${files[@]}"
}

step_clang_format() {
    mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
    installed clang-format clang-format clang-format --version || return 0
    run clang-format "${#files[@]}" clang-format --dry-run --Werror -- "${files[@]}"
}

# On the clang build's compile commands: the sources, the tests and the
# companion, compiled as Clang compiles them. Clang's count of the warnings it
# suppressed in system headers and run-clang-tidy's echo of each command are
# no finding, so they are dropped.
clang_tidy() {
    local output status=0
    output=$(run-clang-tidy-14 -quiet -j "$(nproc)" -p build/clang 2>&1) || status=$?
    printf '%s\n' "$output" | sed 's/\x1b\[[0-9;]*m//g' |
        grep -Ev '^(clang-tidy-14 .* -quiet |[0-9]+ (warning|error)s?( and [0-9]+ (warning|error)s?)? generated\.$)' ||
        true
    return "$status"
}

step_clang_tidy() {
    local output
    installed clang-tidy clang-tidy run-clang-tidy-14 -h || return 0
    installed clang-tidy clang command -v clang++ || return 0
    if ! output=$(cmake --preset clang 2>&1); then
        printf '%s\n' "$output"
        failed+=(clang-tidy)
        return 0
    fi
    run clang-tidy "$(grep -c '"file":' build/clang/compile_commands.json)" clang_tidy
}

[ "$#" -gt 0 ] || set -- "${steps[@]}"
for step in "$@"; do
    if [[ " ${steps[*]} " != *" $step "* ]]; then
        echo "usage: $0 [STEP...]   (STEP: ${steps[*]})" >&2
        exit 2
    fi
done
for step in "$@"; do
    "step_${step//-/_}"
done
if [ "${#uninstalled[@]}" -gt 0 ]; then
    echo "lint: to install every missing tool: apt-get install ${uninstalled[*]}"
fi
if [ "${#failed[@]}" -gt 0 ]; then
    echo "lint: FAILED: ${failed[*]}"
    exit 1
fi
