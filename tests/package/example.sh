#!/bin/sh
# example.sh STAGE_DIR VERSION REGISTRY_VALUE MOUNT_STATUS: the staged netd, run the way
# netd.service runs it, serves from a copy of the staged example installation
# set up as the README says. Runs in a private network namespace (in-netns).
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
netd_pid=
cleanup() {
    [ -z "$netd_pid" ] || kill -KILL "$netd_pid" 2>/dev/null || true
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

env -u DISPLAY -u WAYLAND_DISPLAY WINDIR="$windir" QT_QPA_PLATFORM=offscreen \
    "$stage/usr/sbin/netd" 2>"$root/stderr" &
netd_pid=$!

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
for service in "100003 2" "150001 1" "150001 2"; do
    # shellcheck disable=SC2086
    rpcinfo -u 127.0.0.1 $service >/dev/null 2>&1 || fail "program $service does not answer"
done
# The export added as the README says is mounted as a Linux client names it;
# what is not exported is refused.
[ "$("$mount_status" c:/srv/nfs)" = 0 ] || fail "c:/srv/nfs cannot be mounted: $("$mount_status" c:/srv/nfs 2>&1)"
[ "$("$mount_status" c:/etc)" != 0 ] || fail "c:/etc, which is not exported, can be mounted"

# SIGTERM, as systemd stops the service: netd ends with status 0.
kill -TERM "$netd_pid"
set +e
wait "$netd_pid"
status=$?
set -e
netd_pid=
[ "$status" -eq 0 ] || fail "netd ended with status $status after SIGTERM"

# Nothing went wrong on the way: no message box, and the spool directory
# was made in the installation.
if grep -q '^\[' "$root/stderr"; then
    fail "netd showed message boxes: $(cat "$root/stderr")"
fi
[ -d "$windir/SPOOL/PCNFSD" ] || fail "no spool directory in the installation"
if [ "$failures" -ne 0 ]; then
    echo "netd's standard error:" >&2
    cat "$root/stderr" >&2
fi
finish
