#!/usr/bin/env bash
# Usage: check_engine_interface.sh LIB LIST
# The functions of LIB whose names carry kestrel_nn_ are exactly the names of LIST ('#' lines and blank
# lines aside): none missing, nothing else exported.
set -euo pipefail
lib=$1 list=$2
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | grep 'kestrel_nn_' | sort -u)
required=$(grep -v -e '^#' -e '^$' "$list" | sort -u)
status=0
while read -r s; do
    [ -z "$s" ] && continue
    if ! grep -qxF "$s" <<<"$required"; then
        echo "exported but not part of the interface: $s"
        status=1
    fi
done <<<"$exported"
while read -r r; do
    [ -z "$r" ] && continue
    if ! grep -qxF "$r" <<<"$exported"; then
        echo "missing from the interface: $r"
        status=1
    fi
done <<<"$required"
[ $status -eq 0 ] && echo "the engine's C interface is exported as listed"
exit $status
