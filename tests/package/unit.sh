#!/bin/sh
# unit.sh STAGE_DIR: systemd accepts netsvc.service, and the unit keeps the
# promises the manual page makes about it.
. "$(dirname "$0")/common.sh"
stage=$1
unit="$stage/usr/lib/systemd/system/netsvc.service"

if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze is not installed"
    exit 77
fi

# systemd checks that the program exists and that man:netsvc(8) resolves:
# both are taken from the staged tree.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed "s|^ExecStart=/usr/sbin/netsvc$|ExecStart=$stage/usr/sbin/netsvc|" "$unit" > "$work/netsvc.service"
if ! MANPATH="$stage/usr/share/man" systemd-analyze verify "$work/netsvc.service" >"$work/out" 2>&1 ||
    [ -s "$work/out" ]; then
    fail "systemd-analyze verify: $(cat "$work/out")"
fi

# The settings the service's behaviour rests on.
for line in 'Environment=WINDIR=/etc/netd' 'ExecReload=/bin/kill -HUP $MAINPID' \
            'Restart=on-failure' 'KillSignal=SIGTERM' 'StandardError=journal' \
            'ProtectHome=yes' 'PrivateTmp=yes' \
            'NoNewPrivileges=yes' 'ProtectSystem=strict' 'ReadWritePaths=/etc/netd' \
            'WantedBy=multi-user.target'; do
    grep -qx "$line" "$unit" || fail "netsvc.service lacks '$line'"
done
if grep -q '^User=\|^DynamicUser=' "$unit"; then
    fail "netsvc.service must run netsvc as root"
fi
# netsvc works beside rpcbind (it registers there), and starts after it.
if grep -q '^Conflicts=' "$unit"; then
    fail "netsvc.service conflicts with a unit: $(grep '^Conflicts=' "$unit")"
fi
grep -q '^After=.*rpcbind.service' "$unit" || fail "netsvc.service does not start after rpcbind.service"
# No window library: no platform to choose.
if grep -q 'QT_QPA_PLATFORM' "$unit"; then
    fail "netsvc.service sets a Qt platform"
fi
finish
