#!/usr/bin/env bash
# Usage: check_engine_interface.sh LIB LIST
# The functions of LIB whose names carry kestrel_nn_ are exactly the names of LIST ('#' lines and blank
# lines aside). Names after a line "[provided elsewhere]" may be missing, but nothing outside the list may
# be exported.
set -euo pipefail
lib=$1 list=$2
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | grep 'kestrel_nn_' | sort -u)
required=$(sed -n '/^\[provided elsewhere\]$/q;p' "$list" | grep -v -e '^#' -e '^$' | sort -u)
optional=$(sed -n '/^\[provided elsewhere\]$/,$p' "$list" | sed 1d | grep -v -e '^#' -e '^$' | sort -u || true)
status=0
while read -r s; do
    [ -z "$s" ] && continue
    if ! grep -qxF "$s" <<<"$required"$'\n'"$optional"; then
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
