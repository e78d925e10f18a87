#!/usr/bin/env bash
# Usage: check_exports.sh LIB ALLOWED REQUIRED
# Every dynamic symbol LIB defines must match a pattern (extended regex, whole name) of ALLOWED, and every
# name listed in REQUIRED must be defined.
set -euo pipefail
lib=$1 allowed=$2 required=$3
syms=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | sort -u)
status=0
pattern=$(grep -v -e '^#' -e '^$' "$allowed" | sed 's/.*/^(&)$/' | paste -sd'|')
while read -r s; do
    [ -z "$s" ] && continue
    if ! grep -Eq "$pattern" <<<"$s"; then
        echo "unintended export: $s ($(c++filt "$s"))"
        status=1
    fi
done <<<"$syms"
if [ -f "$required" ]; then
    while read -r r; do
        case "$r" in ''|'#'*) continue ;; esac
        if ! grep -qxF "$r" <<<"$syms"; then
            echo "missing export: $r"
            status=1
        fi
    done <"$required"
fi
[ $status -eq 0 ] && echo "exports of $(basename "$lib") as expected"
exit $status
