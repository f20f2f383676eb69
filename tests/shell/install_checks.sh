#!/usr/bin/env bash
# scripts/test.sh, in a copy of its folders, against stubs of the system's commands first on
# PATH: dpkg-query reports one package half-installed and the rest installed; apt-get,
# sudo and cmake record how they were called, and cmake stops the script there.
# Usage: install_checks.sh SOURCE_DIR
set -u

source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

mkdir -p "$work/tree/scripts" "$work/stubs"
cp "$source_dir/scripts/test.sh" "$source_dir/scripts/test-packages.txt" "$work/tree/scripts/"
broken=$(tail -n 1 "$source_dir/scripts/test-packages.txt")
stub() {
    printf '#!/usr/bin/env bash\n%s\n' "$2" > "$work/stubs/$1"
    chmod +x "$work/stubs/$1"
}
stub dpkg-query "[ \"\${!#}\" = '$broken' ] && printf 'install reinstreq half-installed' || printf 'install ok installed'"
stub apt-get "echo \"apt-get \$*\" >> '$work/calls'"
stub sudo "echo \"sudo \$1\" >> '$work/calls'; exec \"\$@\""
stub id "echo \"\$USER_ID\""
stub cmake "echo \"cmake \$*\" >> '$work/calls'"

# As root, and as a user through sudo: the calls each makes, in order.
install="apt-get install -y -qq --no-install-recommends $broken"
declare -A expected=(
    [0]="apt-get update -qq
$install
cmake --workflow --preset dev"
    [1000]="sudo apt-get
apt-get update -qq
sudo env
$install
cmake --workflow --preset dev")
for user_id in 0 1000; do
    : > "$work/calls"
    USER_ID=$user_id PATH="$work/stubs:$PATH" bash "$work/tree/scripts/test.sh" > "$work/out" 2> "$work/err" ||
        fail "as $user_id: exit status $?: $(cat "$work/err")"
    [ "$(cat "$work/calls")" = "${expected[$user_id]}" ] ||
        fail "as $user_id: calls: $(cat "$work/calls"); expected: ${expected[$user_id]}"
    grep -qxF "installing: $broken" "$work/out" || fail "as $user_id: stdout: $(cat "$work/out")"
done
echo "PASS: install"
