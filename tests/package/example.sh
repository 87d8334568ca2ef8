#!/bin/sh
# example.sh STAGE_DIR VERSION REGISTRY_VALUE MOUNT_STATUS: the staged netsvc, run the
# way netsvc.service runs it, serves from a copy of the staged example
# installation set up as the README says. Runs in a private network namespace
# (in-netns), where no rpcbind runs: netsvc is the port mapper.
. "$(dirname "$0")/common.sh"
stage=$1
version=$2
registry_value=$3
mount_status=$4

if [ "$(id -u)" != 0 ]; then
    echo "binding the server's ports needs root"
    exit 77
fi

# A machine of its own: the installation goes to etc/netd below a temporary
# root, and drive c is that root instead of /.
root=$(mktemp -d)
netsvc_pid=
cleanup() {
    [ -z "$netsvc_pid" ] || kill -KILL "$netsvc_pid" 2>/dev/null || true
    rm -rf "$root"
}
trap cleanup EXIT
windir="$root/etc/netd"
mkdir -p "$root/etc" "$root/srv/nfs"
cp -a "$stage/usr/share/netd/example" "$windir"
[ "$(readlink "$windir/dosdevices/c:")" = / ] || fail "the example's drive c is not the root directory"
ln -sfn "$root" "$windir/dosdevices/c:"
printf 'c:\\srv\\nfs;0\r\n' >> "$windir/exports"

[ "$(WINDIR="$windir" "$registry_value" 'HKEY_LOCAL_MACHINE\SOFTWARE\Velta Technology\Version' version)" = "$version" ] ||
    fail "the example's registry does not hold version $version"

env -u DISPLAY -u WAYLAND_DISPLAY WINDIR="$windir" "$stage/usr/sbin/netsvc" 2>"$root/stderr" &
netsvc_pid=$!

# The port mapper tells rpcinfo where MOUNT listens, and MOUNT answers.
ready=no
for _ in $(seq 100); do
    if rpcinfo -u 127.0.0.1 100005 1 >/dev/null 2>&1; then
        ready=yes
        break
    fi
    sleep 0.1
done
[ "$ready" = yes ] || fail "no answer through the port mapper: $(rpcinfo -u 127.0.0.1 100005 1 2>&1)"
for service in "100005 3" "100003 2" "150001 1" "150001 2"; do
    # shellcheck disable=SC2086
    rpcinfo -u 127.0.0.1 $service >/dev/null 2>&1 || fail "program $service does not answer"
done
# The export added as the README says is mounted as a Linux client names it;
# what is not exported is refused.
[ "$("$mount_status" c:/srv/nfs)" = 0 ] || fail "c:/srv/nfs cannot be mounted: $("$mount_status" c:/srv/nfs 2>&1)"
[ "$("$mount_status" c:/etc)" != 0 ] || fail "c:/etc, which is not exported, can be mounted"

# The README's check: the export is listed through the port mapper.
showmount -e 127.0.0.1 | grep -q '^c:/srv/nfs ' || fail "showmount -e does not list c:/srv/nfs: $(showmount -e 127.0.0.1 2>&1)"

# SIGTERM, as systemd stops the service: netsvc ends with status 0.
kill -TERM "$netsvc_pid"
set +e
wait "$netsvc_pid"
status=$?
set -e
netsvc_pid=
[ "$status" -eq 0 ] || fail "netsvc ended with status $status after SIGTERM"

# Nothing went wrong on the way: no message box, only the lines of its
# start and end, and the spool directory was made in the installation.
if grep -q '^\[' "$root/stderr"; then
    fail "netsvc showed message boxes: $(cat "$root/stderr")"
fi
[ "$(grep -vc '^netsvc: serving \|^netsvc: stopped$' "$root/stderr")" = 0 ] ||
    fail "netsvc wrote more than its start and end: $(cat "$root/stderr")"
[ -d "$windir/SPOOL/PCNFSD" ] || fail "no spool directory in the installation"
if [ "$failures" -ne 0 ]; then
    echo "netsvc's standard error:" >&2
    cat "$root/stderr" >&2
fi
finish
