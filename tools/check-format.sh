#!/usr/bin/env bash
# Checks that every C++ source and header in the repository is formatted as
# .clang-format says; lists the files that are not and exits 1. With --fix,
# formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."

fix=0
case "${1:-}" in
    "") ;;
    --fix) fix=1 ;;
    *) echo "usage: bash tools/check-format.sh [--fix]" >&2; exit 2 ;;
esac

bash tools/install-deps.sh format

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if [ "$fix" -eq 1 ]; then
    clang-format -i "${sources[@]}"
    exit 0
fi
unformatted=()
for f in "${sources[@]}"; do
    clang-format "$f" | cmp -s - "$f" || unformatted+=("$f")
done
if [ ${#unformatted[@]} -ne 0 ]; then
    echo "Not formatted as .clang-format says (bash tools/check-format.sh --fix formats them):" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    exit 1
fi
echo "All ${#sources[@]} sources are formatted."
