#!/bin/sh
# docs.sh STAGE_DIR: the manual pages render without a warning and hold the
# sections an administrator looks for; the desktop entries are valid and
# name installed icons.
. "$(dirname "$0")/common.sh"
stage=$1
warnings=$(mktemp)
trap 'rm -f "$warnings"' EXIT

for page in "$stage"/usr/share/man/man8/netd.8.gz "$stage"/usr/share/man/man8/netsvc.8.gz \
            "$stage"/usr/share/man/man8/nfsconsole.8.gz; do
    name=$(basename "$page" .8.gz)
    # As lintian renders them.
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" >/dev/null 2>"$warnings" ||
        fail "$name(8) does not render"
    [ ! -s "$warnings" ] || fail "$name(8) renders with warnings: $(cat "$warnings")"
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | col -b)
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES ENVIRONMENT "EXIT STATUS" EXAMPLES "SEE ALSO"; do
        printf '%s\n' "$text" | grep -qx "$section" || fail "$name(8) has no section $section"
    done
    # netsvc has no window, and a client mounts it, and the service that
    # nfsconsole administers, with its own defaults.
    variables="WINDIR NETD_TRACE QT_QPA_PLATFORM"
    mount_line='mount -t nfs -o vers=2,nolock server:'
    if [ "$name" = netsvc ]; then
        variables="WINDIR NETD_TRACE"
    fi
    if [ "$name" != netd ]; then
        mount_line='mount -t nfs server:'
    fi
    for variable in $variables; do
        printf '%s\n' "$text" | grep -q "^ *$variable" || fail "$name(8) does not describe $variable"
    done
    printf '%s\n' "$text" | grep -q "$mount_line" || fail "$name(8) has no Linux mount line"
done
text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$stage/usr/share/man/man8/netd.8.gz" 2>/dev/null | col -b)
printf '%s\n' "$text" | grep -q 'rpcbind.socket' || fail "netd(8) does not explain the conflict with rpcbind"
text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$stage/usr/share/man/man8/netsvc.8.gz" 2>/dev/null | col -b)
printf '%s\n' "$text" | tr -s ' \n' '  ' | grep -q 'registers every program' || fail "netsvc(8) does not explain its registration with rpcbind"

for entry in "$stage"/usr/share/applications/*.desktop; do
    # Hints count too: they are what menus get wrong.
    if ! desktop-file-validate "$entry" >"$warnings" 2>&1 || [ -s "$warnings" ]; then
        fail "desktop-file-validate $(basename "$entry"): $(cat "$warnings")"
    fi
    icon=$(sed -n 's/^Icon=//p' "$entry")
    for size in 16x16 32x32 48x48 scalable; do
        ls "$stage/usr/share/icons/hicolor/$size/apps/$icon".* >/dev/null 2>&1 ||
            fail "$(basename "$entry"): no $size icon '$icon'"
    done
done
finish
