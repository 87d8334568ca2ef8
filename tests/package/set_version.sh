#!/bin/sh
# set_version.sh SET_VERSION REGISTRY_VALUE: the installed set-version enters
# the version where the About boxes read it, in every shape a registry can
# have, and leaves everything else alone.
. "$(dirname "$0")/common.sh"
set_version=$1
registry_value=$2
version_key='HKEY_LOCAL_MACHINE\SOFTWARE\Velta Technology\Version'
service_key='HKEY_LOCAL_MACHINE\SOFTWARE\Velta Technology\Brova\CurrentVersion'
windir=$(mktemp -d)
trap 'rm -rf "$windir"' EXIT
registry="$windir/registry.reg"
cr=$(printf '\r')

read_value() {  # KEY NAME
    WINDIR="$windir" "$registry_value" "$1" "$2" || echo "<missing>"
}
expect_version() {  # CASE VERSION
    found=$(read_value "$version_key" version)
    [ "$found" = "$2" ] || fail "$1: version reads '$found', not '$2'"
    count=$(grep -ic '^"version"' "$registry" || true)
    [ "$count" -ge 1 ] || fail "$1: no version line"
}

# A new installation has no registry yet.
"$set_version" "$registry" 1.2.3
expect_version "no registry" 1.2.3

# The demo's registry: CR LF line ends and the service directory.
printf 'REGEDIT4\r\n\r\n[%s]\r\n"Installation Directory"="c:\\\\velta"\r\n' "$service_key" > "$registry"
"$set_version" "$registry" 1.2.3
expect_version "demo registry" 1.2.3
[ "$(read_value "$service_key" "Installation Directory")" = 'c:\velta' ] ||
    fail "demo registry: the service directory was changed"
if grep -qv "$cr\$" "$registry"; then
    fail "demo registry: a line lost its CR LF"
fi

# An upgrade: the key is there with an older version, spelt otherwise, with
# a neighbour; another key's "version" is not ours.
printf 'REGEDIT4\n\n[hkey_local_machine\\software\\velta technology\\VERSION\\]\n"build"=dword:00000007\n"Version" = "0.9"\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n"version"="keep"\n' > "$registry"
chmod 600 "$registry"
"$set_version" "$registry" 2.0
"$set_version" "$registry" 2.0
expect_version "upgrade" 2.0
[ "$(grep -ic '^"version"' "$registry")" -eq 2 ] || fail "upgrade: version lines were added: $(cat "$registry")"
[ "$(read_value 'HKEY_LOCAL_MACHINE\SOFTWARE\Other' version)" = keep ] || fail "upgrade: another key's version changed"
grep -q '^"build"=dword:00000007$' "$registry" || fail "upgrade: the key's other value was lost"
[ "$(stat -c %a "$registry")" = 600 ] || fail "upgrade: the registry's mode changed to $(stat -c %a "$registry")"

# The key without the value, followed by another key.
printf 'REGEDIT4\n\n[%s]\n"other"="1"\n[%s]\n' "$version_key" "$service_key" > "$registry"
"$set_version" "$registry" '3.0 "rc"'
expect_version "key without value" '3.0 "rc"'
[ "$(read_value "$version_key" other)" = 1 ] || fail "key without value: its other value was lost"

# No temporary file is left beside the registry.
[ "$(ls -A "$windir")" = registry.reg ] || fail "left behind: $(ls -A "$windir")"

set +e
"$set_version" "$registry" 2>/dev/null
status=$?
set -e
[ "$status" -eq 2 ] || fail "set-version without a version: status $status, not 2"
finish
