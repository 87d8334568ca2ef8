#!/bin/sh
# unit.sh STAGE_DIR: systemd accepts netd.service, and the unit keeps the
# promises the manual page makes about it.
. "$(dirname "$0")/common.sh"
stage=$1
unit="$stage/usr/lib/systemd/system/netd.service"

if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze is not installed"
    exit 77
fi

# systemd checks that the program exists and that man:netd(8) resolves:
# both are taken from the staged tree.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed "s|^ExecStart=/usr/sbin/netd$|ExecStart=$stage/usr/sbin/netd|" "$unit" > "$work/netd.service"
if ! MANPATH="$stage/usr/share/man" systemd-analyze verify "$work/netd.service" >"$work/out" 2>&1 ||
    [ -s "$work/out" ]; then
    fail "systemd-analyze verify: $(cat "$work/out")"
fi

# The settings the service's behaviour rests on.
for line in 'Environment=WINDIR=/etc/netd' 'Environment=QT_QPA_PLATFORM=offscreen' \
            'Restart=on-failure' 'KillSignal=SIGTERM' 'StandardError=journal' \
            'Conflicts=rpcbind.socket rpcbind.service' 'ProtectHome=yes' 'PrivateTmp=yes' \
            'NoNewPrivileges=yes' 'ProtectSystem=strict' 'ReadWritePaths=/etc/netd' \
            'WantedBy=multi-user.target'; do
    grep -qx "$line" "$unit" || fail "netd.service lacks '$line'"
done
if grep -q '^User=\|^DynamicUser=' "$unit"; then
    fail "netd.service must run netd as root"
fi
finish
