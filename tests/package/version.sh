#!/bin/sh
# version.sh STAGE_DIR VERSION: the installed programs answer --version and
# --help, and stop on any other argument with a usage line and status 2,
# before they look at a display or an installation.
. "$(dirname "$0")/common.sh"
stage=$1
version=$2
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

# run PROGRAM ARGS...: status, standard output and standard error.
run() {
    set +e
    # No installation and no display: a program that went past its command
    # line would show a box on standard error or stay running.
    env -u DISPLAY -u WAYLAND_DISPLAY WINDIR=/nonexistent timeout 10 "$@" >"$out" 2>"$err"
    status=$?
    set -e
}

for program in usr/sbin/netd usr/sbin/netsvc usr/bin/nfsconsole; do
    name=$(basename "$program")
    binary="$stage/$program"
    usage="usage: $name [--help | --version]"

    run "$binary" --version
    [ "$status" -eq 0 ] || fail "$name --version: status $status"
    [ "$(cat "$out")" = "$name $version" ] || fail "$name --version printed '$(cat "$out")'"
    [ ! -s "$err" ] || fail "$name --version wrote to standard error: $(cat "$err")"

    run "$binary" --help
    [ "$status" -eq 0 ] || fail "$name --help: status $status"
    [ "$(cat "$out")" = "$usage" ] || fail "$name --help printed '$(cat "$out")'"

    # Unknown options, Qt's own among them, stray words, and a known option
    # with something after it.
    for arguments in "--bogus" "-platform offscreen" "extra" "--version now" "-" "--help --version"; do
        # shellcheck disable=SC2086
        run "$binary" $arguments
        offending=${arguments#--version }
        offending=${offending#--help }
        offending=${offending%% *}
        [ "$status" -eq 2 ] || fail "$name $arguments: status $status, not 2"
        [ ! -s "$out" ] || fail "$name $arguments wrote to standard output: $(cat "$out")"
        [ "$(cat "$err")" = "$name: unexpected argument '$offending'
$usage" ] || fail "$name $arguments: standard error was '$(cat "$err")'"
    done
done
finish
