# Shared by the package tests (sourced).
set -eu

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
}

# The files and links below a directory as installed_files.txt lists them.
list_tree() {
    (cd "$1" && LC_ALL=C find . -mindepth 1 ! -type d -printf '%y %m %P %l\n') | awk '
        $1 == "l" { print "l " $3 " -> " $4; next }
        $1 == "f" && $2 == "755" { print "x " $3; next }
        $1 == "f" && $2 == "644" { print "f " $3; next }
        { print $1 $2 " " $3 }' | LC_ALL=C sort
}

expected_files() {
    grep -v '^#' "$(dirname "$0")/installed_files.txt" | LC_ALL=C sort
}

# Compares a listing on standard input with installed_files.txt.
compare_with_expected() {
    listing=$(mktemp)
    cat > "$listing"
    if ! expected_files | diff -u - "$listing" >&2; then
        fail "$1 differs from installed_files.txt (- expected, + found)"
    fi
    rm -f "$listing"
}
