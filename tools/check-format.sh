#!/usr/bin/env bash
# Fails when a tracked C++ source differs from what .clang-format asks for; changes nothing.
# CLANG_FORMAT picks the binary (default: clang-format-14, else clang-format).
set -euo pipefail
cd "$(git rev-parse --show-toplevel)"
cf="${CLANG_FORMAT:-}"
if [ -z "$cf" ]; then
    cf=$(command -v clang-format-14 || command -v clang-format || true)
fi
if [ -z "$cf" ]; then
    echo "check-format: clang-format not found" >&2
    exit 2
fi
case "$("$cf" --version)" in
*"version 14."*) ;;
*) echo "check-format: warning: $("$cf" --version) is not clang-format 14; results may differ" >&2 ;;
esac
failed=()
while IFS= read -r -d '' f; do
    "$cf" --dry-run --Werror --style=file "$f" >/dev/null 2>&1 || failed+=("$f")
done < <(git ls-files -z '*.cpp' '*.h')
if [ ${#failed[@]} -ne 0 ]; then
    printf '%s\n' "${failed[@]}"
    echo "check-format: ${#failed[@]} file(s) differ from .clang-format" >&2
    exit 1
fi
echo "check-format: all files formatted"
