#!/usr/bin/env bash
# Runs the README's blocks that a reader is meant to paste and that need no
# receiver, those of "Trying it by hand", each whole and as it stands, in
# bash, from a directory where build/kelvo is the kelvo under test, as the
# README's reader has it after the quick start. Each must end within
# seconds with status 0 and print what its comments promise, in order: a
# comment's 'prints "A"', and 'then "B"' after it.
#
# Then the blocks that stop a receiver's service, run kelvo by hand and
# start the service again: each is given to bash line by line through a
# pipe, as a terminal without bracketed paste gives it, with stand-ins for
# readlink (the receiver's link), sudo, systemctl and the installed kelvo
# that log what they were asked. The stand-in sudo reads all the input
# that is left, as Debian's sudo does with use_pty. With a receiver, the
# stop, the run by hand and the start run, in that order; with none,
# nothing runs and the block says so; after a stop that fails, the start
# alone runs.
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
# The receiver's blocks, their indentation taken off, one file each.
mkdir "$work/receiver-blocks" "$work/bin"
awk -v dir="$work/receiver-blocks" '
  !open && /^ *if node=\$\(readlink -e \/dev\/apple-remote\); then$/ {
    n++; open = 1; indent = index($0, "if") - 1; fi_line = substr($0, 1, indent) "fi"
  }
  open { print substr($0, indent + 1) > (dir "/" n) }
  open && $0 == fi_line { open = 0 }
' "$source_dir/README.md"
count=$(find "$work/receiver-blocks" -type f | wc -l)
if [ "$count" -ne 4 ]; then
  echo "readme: found $count blocks that stop a receiver's service, not 4" >&2
  failed=1
fi
if grep -n 'readlink -e /dev/apple-remote) &&' "$source_dir/README.md" >&2; then
  echo "readme: a block goes on after its receiver's link is not there (above)" >&2
  failed=1
fi
# The stand-ins' text is theirs: nothing in it expands here.
# shellcheck disable=SC2016
{
printf '%s\n' '#!/bin/sh' '[ "$RECEIVER" = there ] || exit 1' 'echo /dev/hidraw7' \
  >"$work/bin/readlink"
printf '%s\n' '#!/bin/sh' 'cat >/dev/null' 'if [ "$1" = -u ]; then shift 2; fi' 'exec "$@"' \
  >"$work/bin/sudo"
printf '%s\n' '#!/bin/sh' 'echo "systemctl $*" >>"$LOG"' \
  'case " $* " in *" stop "*) [ "$STOP" = fails ] && exit 1 ;; esac' 'exit 0' \
  >"$work/bin/systemctl"
printf '%s\n' '#!/bin/sh' 'echo "kelvo $*" >>"$LOG"' >"$work/bin/kelvo"
}
chmod 0755 "$work/bin/readlink" "$work/bin/sudo" "$work/bin/systemctl" "$work/bin/kelvo"
for block in "$work/receiver-blocks"/*; do
  [ -f "$block" ] || continue
  name="receiver block $(basename "$block") ($(sed -n 3p "$block" | sed 's/^ *//'))"
  # The installed kelvo is the stand-in's.
  sed -i "s|/usr/sbin/kelvo |$work/bin/kelvo |" "$block"
  manager=systemctl
  if grep -q 'systemctl --user' "$block"; then manager="systemctl --user"; fi
  for receiver in there absent stop-fails; do
    case $receiver in
    there) expected="$manager stop|kelvo|$manager start" ;;
    absent) expected="" ;;
    stop-fails) expected="$manager stop|$manager start" ;;
    esac
    link=there stop=works
    [ "$receiver" = absent ] && link=absent
    [ "$receiver" = stop-fails ] && stop=fails
    : >"$work/log"
    # shellcheck disable=SC2002 # a pipe, as a terminal gives the lines
    cat "$block" | (cd "$work" && PATH="$work/bin:$PATH" RECEIVER=$link STOP=$stop \
      LOG="$work/log" timeout 20 bash) >"$work/output" 2>&1 || true
    asked=$(sed -E 's/ kelvo@hidraw7\.service$//; s/^kelvo .*/kelvo/' "$work/log" | paste -sd '|')
    if [ "$asked" != "$expected" ]; then
      echo "readme: $name, receiver $receiver: ran '$asked', not '$expected':" >&2
      cat "$work/output" >&2
      failed=1
    elif [ "$receiver" = absent ] && ! grep -q '^no receiver: see ' "$work/output"; then
      echo "readme: $name says nothing of the missing receiver:" >&2
      cat "$work/output" >&2
      failed=1
    else
      echo "readme: $name, receiver $receiver: ok"
    fi
  done
done
exit "$failed"
