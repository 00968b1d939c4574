#!/usr/bin/env bash
# Driver and stand-in code may include only the freestanding C headers and the project's own.
set -euo pipefail
root=$1; shift
bad=0
for dir in "$@"; do
  [ -d "$root/$dir" ] || continue
  while IFS= read -r -d '' f; do
    case "$f" in *_test.cpp|*_fuzz.cpp|*_bench.cpp|*/host/*|*/testing/*) continue;; esac
    while IFS= read -r line; do
      hdr=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<([^>]+)>.*/\1/' <<<"$line")
      case "$hdr" in stdint.h|stddef.h|stdarg.h) ;; *) echo "$f: hosted header <$hdr>"; bad=1;; esac
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' "$f" || true)
  done < <(find "$root/$dir" \( -name '*.cpp' -o -name '*.h' \) -print0)
done
exit $bad
