#!/bin/sh
# link_no_qt.sh BINARY...: none of these programs, built from service
# libraries alone, loads a Qt library.
status=0
for binary in "$@"; do
    if ! libraries=$(ldd "$binary"); then
        echo "ldd failed on $binary"
        status=1
    elif qt=$(printf '%s\n' "$libraries" | awk '$1 ~ /^libQt/ { print $1 }' | grep .); then
        echo "$binary loads Qt:" $qt
        status=1
    fi
done
exit $status
