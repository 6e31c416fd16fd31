#!/usr/bin/env bash
# Runs the README's blocks that a reader is meant to paste and that need no
# receiver, those of "Trying it by hand", each whole and as it stands, in
# bash, from a directory where build/kelvo is the kelvo under test, as the
# README's reader has it after the quick start. Each must end within
# seconds with status 0 and print what its comments promise, in order: a
# comment's 'prints "A"', and 'then "B"' after it.
# Usage: tests/readme_check.sh SOURCE_DIR KELVO
set -euo pipefail
source_dir=$1
kelvo=$(realpath "$2")

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-readme.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/tree" "$work/tree/build" "$work/blocks"
ln -s "$kelvo" "$work/tree/build/kelvo"

# The indented blocks of the section, one file each.
awk -v dir="$work/blocks" '
  /^## / { inside = ($0 == "## Trying it by hand"); next }
  !inside { next }
  /^    / { if (!open) { n++; open = 1 } print substr($0, 5) > (dir "/" n); next }
  /^$/ { next }
  { open = 0 }
' "$source_dir/README.md"
count=$(find "$work/blocks" -type f | wc -l)
[ "$count" -ge 2 ] || { echo "readme: found $count blocks in 'Trying it by hand'" >&2; exit 1; }

failed=0
for block in "$work/blocks"/*; do
  name="block $(basename "$block") ($(head -n 1 "$block"))"
  status=0
  (cd "$work/tree" && timeout 20 bash "$block") >"$work/output" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "readme: $name ended with status $status:" >&2
    cat "$work/output" >&2
    failed=1
    continue
  fi
  # What the comments promise, in order, against what was printed.
  block_failed=0
  rest=$(cat "$work/output")
  while IFS= read -r promised; do
    [ -n "$promised" ] || continue
    case $rest in
    *"$promised"*) rest=${rest#*"$promised"} ;;
    *)
      echo "readme: $name did not print \"$promised\" where its comments say:" >&2
      cat "$work/output" >&2
      block_failed=1
      ;;
    esac
  done < <(grep -o '#.*' "$block" | grep -oE '(prints|then) "[^"]*"' |
    sed -E 's/^(prints|then) "(.*)"$/\2/')
  if [ "$block_failed" -eq 0 ]; then
    echo "readme: $name: ok"
  else
    failed=1
  fi
done
exit "$failed"
