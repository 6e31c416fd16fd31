#!/usr/bin/env bash
# Checks of what kelvo ships besides the daemon: the manual, the installed
# tree, the service files and the demonstration script.
# Usage: dist_check.sh CHECK SOURCE_DIR BUILD_DIR
set -euo pipefail
check=$1
source_dir=$2
build_dir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
need() { command -v "$1" >/dev/null || { echo "SKIP: no $1"; exit 77; }; }

case $check in
manual)
  need mandoc
  # Warnings and errors fail; style notes about pages that only FreeBSD has
  # (devd(8), uhid(4)) do not.
  lint=$(mandoc -Tlint -W warning "$source_dir/man/kelvo.8" 2>&1) ||
    fail "mandoc -Tlint: $lint"
  if grep -E 'WARNING|ERROR' <<<"$lint"; then fail "mandoc -Tlint warns"; fi
  text=$(mandoc -Tutf8 "$source_dir/man/kelvo.8" | col -b)
  for message in "usage: kelvo [-vd] [-p pidfile] -f device [-M menu command]" \
      "[-U volume up command] [-D volume down command]" \
      "kelvo: open" "kelvo: Daemon already running, pid:" \
      "kelvo: Cannot open or create pidfile:" "kelvo: daemon:" \
      "repeating key:" "Your Apple remote pairing key is:" \
      "Next time you run kelvo, pass this number as the -k argument." \
      "-k key" "SIGHUP" "SIGTERM" "EXIT STATUS" "DIAGNOSTICS"; do
    grep -qF -- "$message" <<<"$text" || fail "the manual lacks: $message"
  done
  # The usage text in the manual is the daemon's own.
  "$build_dir/kelvo" 2>"$work/usage" && fail "kelvo without arguments succeeded"
  while IFS= read -r line; do
    grep -qF -- "$(sed 's/^\t//' <<<"$line")" <<<"$text" ||
      fail "the manual's usage text differs at: $line"
  done <"$work/usage"
  ;;
install)
  for prefix in /usr/local /opt/kelvo; do
    DESTDIR="$work/root" cmake --install "$build_dir" --prefix "$prefix" >/dev/null
    tree="$work/root$prefix"
    [ -x "$tree/sbin/kelvo" ] || fail "$prefix: no sbin/kelvo"
    [ -f "$tree/share/man/man8/kelvo.8" ] || fail "$prefix: no manual in man8"
    examples="$tree/share/doc/kelvo/examples"
    [ -x "$examples/freebsd/rc.d/kelvo" ] || fail "$prefix: no rc.d script"
    [ -f "$examples/freebsd/devd/kelvo.conf" ] || fail "$prefix: no devd file"
    [ -f "$examples/linux/kelvo.service" ] || fail "$prefix: no systemd unit"
    [ -f "$examples/linux/70-kelvo.rules" ] || fail "$prefix: no udev rule"
    grep -qx "command=\"$prefix/sbin/kelvo\"" "$examples/freebsd/rc.d/kelvo" ||
      fail "$prefix: the rc.d script does not run $prefix/sbin/kelvo"
    grep -qx "ExecStart=$prefix/sbin/kelvo -d -f /dev/apple-remote" \
      "$examples/linux/kelvo.service" ||
      fail "$prefix: the unit does not run $prefix/sbin/kelvo"
    "$tree/sbin/kelvo" 2>/dev/null && fail "$prefix: installed kelvo ran without arguments"
  done
  listing=$(cd "$work/root" && find . -type f | sort)
  [ "$(wc -l <<<"$listing")" -eq 12 ] || fail "unexpected installed files: $listing"
  ;;
freebsd)
  need shellcheck
  script="$build_dir/dist/freebsd/rc.d/kelvo"
  sh -n "$script" || fail "sh -n $script"
  shellcheck -s sh "$script" || fail "shellcheck $script"
  grep -q '^sig_stop="HUP"' "$script" || fail "the rc.d script stops with SIGTERM"
  ;;
systemd)
  need systemd-analyze
  # verify wants the command to exist: point the unit at the built daemon.
  sed "s|^ExecStart=.*/kelvo |ExecStart=$build_dir/kelvo |" \
    "$build_dir/dist/linux/kelvo.service" >"$work/kelvo.service"
  grep -q "^ExecStart=$build_dir/kelvo " "$work/kelvo.service" || fail "no ExecStart"
  systemd-analyze verify --man=no "$work/kelvo.service" || fail "systemd-analyze verify"
  ;;
demo)
  mkdir "$work/tmp"
  output=$(TMPDIR="$work/tmp" timeout 60 "$source_dir/scripts/try-kelvo" \
    "$build_dir/kelvo" 2>&1) || fail "try-kelvo failed: $output"
  for expected in "   -> play: would start or pause the player" \
      "repeating key: 25 87 ee 7 a" "25 87 ee 9 2" "26 87 ee 7 c" \
      "Your Apple remote pairing key is: 7"; do
    grep -qxF -- "$expected" <<<"$output" || fail "try-kelvo did not show: $expected"
  done
  [ "$(grep -cxF "== kelvo ended with status 0" <<<"$output")" -eq 2 ] ||
    fail "both runs of kelvo should have ended with status 0: $output"
  [ "$(grep -cxF "   -> volume up: would raise the volume" <<<"$output")" -eq 3 ] ||
    fail "volume up should have run three times: $output"
  [ "$(grep -cxF "   -> volume down: would lower the volume" <<<"$output")" -eq 4 ] ||
    fail "volume down should have run four times: $output"
  grep -qF "menu: would open" <<<"$output" && fail "the other remote's menu ran"
  grep -qxF "   commands that ran: play, volume up, volume up, volume up, volume down, volume down, volume down, volume down" <<<"$output" ||
    fail "try-kelvo did not list what ran"
  [ -z "$(ls -A "$work/tmp")" ] || fail "try-kelvo left files behind"
  if pgrep -f "$work/tmp" >/dev/null; then fail "try-kelvo left a process behind"; fi
  ;;
*)
  fail "unknown check $check"
  ;;
esac
echo "ok: $check"
