#!/bin/sh
# files.sh STAGE_DIR: the staged installation holds exactly the listed files,
# and each is what its name promises.
. "$(dirname "$0")/common.sh"
stage=$1

list_tree "$stage" | compare_with_expected "the staged installation"

# Icons: PNG renders of the size their directory names, and SVG.
for png in "$stage"/usr/share/icons/hicolor/*x*/apps/*.png; do
    size=$(basename "$(dirname "$(dirname "$png")")")
    width=${size%x*}
    file -b "$png" | grep -q "^PNG image data, $width x $width," ||
        fail "$png is not a $size PNG: $(file -b "$png")"
done
for svg in "$stage"/usr/share/icons/hicolor/scalable/apps/*.svg; do
    file -b "$svg" | grep -q "SVG" || fail "$svg is no SVG: $(file -b "$svg")"
done

# Manual pages, changelog: compressed as Debian wants them.
for gz in "$stage"/usr/share/man/man8/*.gz "$stage"/usr/share/doc/netd/changelog.gz; do
    gzip -t "$gz" || fail "$gz is no gzip file"
done

# Paths named inside the files are the installed ones.
grep -qx 'ExecStart=/usr/sbin/netsvc' "$stage/usr/lib/systemd/system/netsvc.service" ||
    fail "netsvc.service does not start /usr/sbin/netsvc"
grep -qx 'Exec=/usr/sbin/netd' "$stage/usr/share/applications/netd.desktop" ||
    fail "netd.desktop does not run /usr/sbin/netd"
grep -qx 'Exec=/usr/bin/nfsconsole' "$stage/usr/share/applications/nfsconsole.desktop" ||
    fail "nfsconsole.desktop does not run /usr/bin/nfsconsole"
for page in netd netsvc; do
    zcat "$stage/usr/share/man/man8/$page.8.gz" | grep -q '/usr/share/netd/example/' ||
        fail "$page(8) does not name the installed example installation"
done
if zcat "$stage"/usr/share/man/man8/*.gz | grep -q '@[A-Z_]*@'; then
    fail "a manual page keeps a placeholder"
fi
finish
