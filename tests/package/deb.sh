#!/bin/sh
# deb.sh BUILD_DIR OUT_DIR VERSION: scripts/package's Debian package holds
# the installation's files, depends on the libraries it links, starts no
# service, and lintian finds no error in it.
. "$(dirname "$0")/common.sh"
build=$1
out=$2
version=$3

rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || {
    cat "$out/cpack.log" >&2
    fail "cpack failed"
    finish
}
deb="$out/netd_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { fail "no $deb"; finish; }

# Its files, owned by root.
dpkg-deb --contents "$deb" > "$out/contents"
awk '$2 != "root/root" { print }' "$out/contents" | grep . >&2 && fail "files not owned by root"
awk '
    $1 ~ /^d/ { next }
    { path = substr($6, 3) }
    $1 ~ /^l/ { print "l " path " -> " $8; next }
    $1 == "-rwxr-xr-x" { print "x " path; next }
    $1 == "-rw-r--r--" { print "f " path; next }
    { print $1 " " path }' "$out/contents" | LC_ALL=C sort | compare_with_expected "the package"

# Its fields; the library packages come from dpkg-shlibdeps.
[ "$(dpkg-deb -f "$deb" Package)" = netd ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libqt6widgets6 libqt6printsupport6 libtirpc3 libcups2 libcrypt1; do
    printf '%s\n' "$depends" | grep -q "\\b$library\\b" || fail "Depends lacks $library: $depends"
done

# HELP opens the guide with xdg-open.
recommends=$(dpkg-deb -f "$deb" Recommends)
printf '%s\n' "$recommends" | grep -q '\bxdg-utils\b' || fail "Recommends lacks xdg-utils: $recommends"

# The programs are stripped.
dpkg-deb -x "$deb" "$out/root"
for program in usr/sbin/netd usr/sbin/netsvc usr/bin/nfsconsole; do
    file -b "$out/root/$program" | grep -q ', stripped' || fail "$program is not stripped"
done

# Installing starts and enables nothing: the only service action is the
# restart of an already running service on an upgrade.
dpkg-deb -e "$deb" "$out/control"
for script in postinst prerm postrm; do
    sh -n "$out/control/$script" || fail "$script does not parse"
    actions=$(sed -e '/^[[:space:]]*#/d' -e 's/try-restart//g' "$out/control/$script" | grep -E 'enable|start' || true)
    [ -z "$actions" ] || fail "$script enables or starts a service: $actions"
done
grep -q 'deb-systemd-invoke try-restart netsvc.service' "$out/control/postinst" || fail "postinst does not restart a running service on upgrades"

# lintian: errors fail the test; its warnings are listed.
lintian --fail-on error --no-tag-display-limit "$deb" >"$out/lintian" 2>&1 || {
    cat "$out/lintian" >&2
    fail "lintian reports errors"
}
sed -n 's/^W: /lintian warning: /p' "$out/lintian"
finish
