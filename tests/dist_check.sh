#!/usr/bin/env bash
# Checks of what kelvo ships besides the daemon: the manual, the installed
# tree, the FreeBSD port, the service files and the demonstration script.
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
  # Every note fails but a page that this machine lacks (FreeBSD's devd(8)
  # and uhid(4), a player's page that is not installed), and mandoc's own
  # word on an index of pages out of date.
  lint=$(mandoc -Tlint "$source_dir/man/kelvo.8" 2>&1) || true
  if grep -v -e 'STYLE: referenced manual not found' -e 'outdated mandoc.db' \
      <<<"$lint" | grep .; then
    fail "mandoc -Tlint has notes"
  fi
  # groff, as man(1) and lintian run it, warns of what mandoc lets pass.
  if command -v man >/dev/null; then
    groff_says=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
      man --warnings -E UTF-8 -l -Tutf8 -Z "$source_dir/man/kelvo.8" 2>&1 >/dev/null)
    [ -z "$groff_says" ] || fail "groff warns: $groff_says"
  fi
  text=$(mandoc -Tutf8 "$source_dir/man/kelvo.8" | col -b)
  for message in "usage: kelvo [-vd] [-p pidfile] -f device [-M menu command]" \
      "[-U volume up command] [-D volume down command]" \
      "kelvo: open" "kelvo: Daemon already running, pid:" \
      "kelvo: Cannot open or create pidfile:" "kelvo: daemon:" \
      "repeating key:" "Your Apple remote pairing key is:" \
      "Next time you run kelvo, pass this number as the -k argument." \
      "With a buttons file, give it there as a line: key" \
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
  # The daemon needs the C library alone: nothing of the C++ runtime, which
  # an exception thrown anywhere in it (string_view::substr, array::at)
  # would pull in. A sanitizer's build links its runtimes besides.
  if ! grep -q '^KELVO_SANITIZE:BOOL=ON' "$build_dir/CMakeCache.txt" &&
      command -v readelf >/dev/null; then
    needed=$(readelf -d "$build_dir/kelvo" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
    [ "$needed" = "libc.so.6 " ] || fail "kelvo needs more than the C library: $needed"
  fi
  # What `cmake --install` puts where, in the layout this build was
  # configured with, for two prefixes.
  layout=$(sed -n 's/^KELVO_SERVICE_LAYOUT:STRING=//p' "$build_dir/CMakeCache.txt")
  docs=share/doc/kelvo
  case $layout in
  examples)
    examples=$docs/examples/linux
    services="$docs/examples/freebsd/rc.d/kelvo $docs/examples/freebsd/devd/kelvo.conf
      $docs/examples/freebsd/buttons.sample
      $examples/kelvo@.service $examples/70-kelvo.rules
      $examples/sysusers.d/kelvo.conf $examples/user/kelvo@.service
      $examples/user/kelvo-session.service $examples/user/kelvo-session.path
      libexec/kelvo/kelvo-session $examples/buttons
      $examples/media-box.buttons $examples/desktop.buttons $examples/kodi.buttons
      $docs/README.md" ;;
  systemd)
    examples=$docs/examples
    # The system's buttons file is the template that the package's postinst
    # copies to /etc/kelvo.
    services="lib/systemd/system/kelvo@.service lib/udev/rules.d/70-kelvo.rules
      lib/sysusers.d/kelvo.conf lib/systemd/user/kelvo@.service
      lib/systemd/user/kelvo-session.service lib/systemd/user/kelvo-session.path
      libexec/kelvo/kelvo-session share/kelvo/buttons
      $examples/media-box.buttons $examples/desktop.buttons $examples/kodi.buttons
      $docs/README.md" ;;
  freebsd)
    services="etc/devd/kelvo.conf etc/kelvo/buttons.sample" ;;
  *) fail "unknown layout '$layout'" ;;
  esac
  for prefix in /usr/local /opt/kelvo; do
    rm -rf "$work/root"
    DESTDIR="$work/root" cmake --install "$build_dir" --prefix "$prefix" >/dev/null
    tree="$work/root$prefix"
    # shellcheck disable=SC2086 # the list is words
    printf '%s\n' sbin/kelvo share/man/man8/kelvo.8 $services | sort >"$work/expected"
    (cd "$work/root" && find . -type f | sed "s|^\.$prefix/||" | sort) >"$work/installed"
    diff -u "$work/expected" "$work/installed" >&2 ||
      fail "$layout, $prefix: the installed files (+) are not those expected (-)"
    "$tree/sbin/kelvo" 2>/dev/null && fail "$prefix: installed kelvo ran without arguments"
    for file in $services; do
      case $file in
      ./*) file_in_tree=$work/root/${file#./} ;;
      *) file_in_tree=$tree/$file ;;
      esac
      case $file in
      */rc.d/kelvo)
        [ -x "$tree/$file" ] || fail "$prefix: $file is not executable"
        grep -qx "command=\"$prefix/sbin/kelvo\"" "$tree/$file" ||
          fail "$prefix: $file does not run $prefix/sbin/kelvo" ;;
      */kelvo-session.service)
        grep -qx "ExecStart=$prefix/libexec/kelvo/kelvo-session" "$tree/$file" ||
          fail "$prefix: $file does not run $prefix/libexec/kelvo/kelvo-session" ;;
      libexec/kelvo/kelvo-session)
        [ -x "$tree/$file" ] || fail "$prefix: $file is not executable" ;;
      */kelvo@.service)
        grep -q "^ExecStart=$prefix/sbin/kelvo -d -w -f /dev/%I -c " "$tree/$file" ||
          fail "$prefix: $file does not run $prefix/sbin/kelvo with a buttons file" ;;
      */media-box.buttons | */desktop.buttons | */kodi.buttons)
        grep -q "^#  .* cp $prefix/$examples/${file##*/} " "$tree/$file" ||
          fail "$prefix: $file does not name itself where it is installed" ;;
      */buttons.sample)
        grep -q "^# $prefix/etc/kelvo/buttons, " "$tree/$file" ||
          fail "$prefix: $file does not name the file it becomes" ;;
      esac
      [ -f "$file_in_tree" ] || fail "$prefix: no $file"
    done
    ! grep -rqE '%%[A-Z]+%%' "$work/root" || fail "$prefix: a placeholder was left behind"
  done
  ;;
port)
  # The FreeBSD port's plist, with the manuals compressed as the ports tree
  # does, is exactly what `cmake --install` stages in the layout the port
  # asks for. The rc.d scripts are USE_RC_SUBR's, which installs them and
  # lists them itself: staged by CMake as well, they would be installed
  # twice.
  port="$source_dir/dist/freebsd/port"
  port_args=$(sed -n 's/^CMAKE_ARGS=[[:space:]]*//p' "$port/Makefile")
  grep -qw -- -DKELVO_SERVICE_LAYOUT=freebsd <<<"$port_args" ||
    fail "the port does not ask for the freebsd layout: $port_args"
  # The ports tree turns CMAKE_ON and CMAKE_OFF into boolean definitions.
  for switch in ON OFF; do
    for variable in $(sed -n "s/^CMAKE_$switch=[[:space:]]*//p" "$port/Makefile"); do
      port_args+=" -D$variable:BOOL=$switch"
    done
  done
  grep -qw -- -DKELVO_TESTS:BOOL=OFF <<<"$port_args" ||
    fail "the port does not leave the tests out: $port_args"
  # shellcheck disable=SC2086 # the arguments are words
  cmake -S "$source_dir" -B "$work/build" $port_args >/dev/null
  cmake --build "$work/build" --target kelvo -j "$(nproc)" >/dev/null
  DESTDIR="$work/stage" cmake --install "$work/build" --prefix /usr/local >/dev/null
  [ -z "$(cd "$work/stage" && find . -type f ! -path './usr/local/*')" ] ||
    fail "files staged outside the prefix"
  (cd "$work/stage/usr/local" && find . -type f | sed 's|^\./||' |
    sed -E 's|^(share/man/man[1-9]/.*\.[1-9])$|\1.gz|' | sort) >"$work/staged"
  rc_scripts=$(sed -n 's/^USE_RC_SUBR=[[:space:]]*//p' "$port/Makefile")
  [ -n "$rc_scripts" ] || fail "the port's Makefile sets no USE_RC_SUBR"
  for script in $rc_scripts; do
    [ -f "$port/files/$script.in" ] || fail "the port has no files/$script.in"
    cmp -s "$port/files/$script.in" "$source_dir/dist/freebsd/kelvo.in" ||
      fail "files/$script.in is not dist/freebsd/kelvo.in"
  done
  # "@sample FILE.sample" installs FILE.sample, and FILE from it.
  sed 's/^@sample //' "$port/pkg-plist" | grep -v -e '^@' -e '^$' | sort >"$work/listed"
  diff -u "$work/listed" "$work/staged" >&2 ||
    fail "the plist (-) and the staged files (+) differ"
  # The port's user and group, in the ports tree's formats: master.passwd's
  # ten fields, whose GECOS field (the eighth) takes no comma, which would
  # split it into subfields, and the group's number the user's.
  IFS=: read -r user _ uid gid _ _ _ gecos home shell <"$port/UIDs"
  IFS=: read -r group _ group_id _ <"$port/GIDs"
  [ "$(awk -F: '{print NF}' "$port/UIDs")" = 10 ] || fail "UIDs: not ten fields"
  [ "$user $group" = "kelvo kelvo" ] || fail "UIDs, GIDs: not the user and group kelvo"
  [ "$uid $gid" = "$group_id $group_id" ] || fail "UIDs, GIDs: the numbers differ"
  case $gecos in *,*) fail "UIDs: the GECOS field '$gecos' holds a comma" ;; esac
  [ "$home $shell" = "/nonexistent /usr/sbin/nologin" ] || fail "UIDs: home and shell are $home $shell"
  ;;
freebsd)
  # The rc.d script and the devd file, run as FreeBSD would run them
  # (tests/freebsd/rc-check), and the script checked as a POSIX sh script.
  need shellcheck
  script="$build_dir/dist/freebsd/rc.d/kelvo"
  sh -n "$script" || fail "sh -n $script"
  shellcheck -s sh "$script" || fail "shellcheck $script"
  "$source_dir/tests/freebsd/rc-check" "$source_dir" "$build_dir/kelvo" || exit $?
  ;;
systemd)
  need systemd-analyze
  # verify wants the command to exist and a template an instance: point the
  # unit at the built daemon and name it for a receiver's node.
  sed "s|^ExecStart=.*/kelvo |ExecStart=$build_dir/kelvo |" \
    "$build_dir/dist/linux/kelvo@.service" >"$work/kelvo@hidraw0.service"
  grep -q "^ExecStart=$build_dir/kelvo " "$work/kelvo@hidraw0.service" || fail "no ExecStart"
  systemd-analyze verify --man=no "$work/kelvo@hidraw0.service" ||
    fail "systemd-analyze verify"
  # The unit's sandbox, scored as systemd scores it (0 to 10, lower is
  # safer); the kernel stages score the installed unit in a running system.
  score=$(systemd-analyze security --offline=true --threshold=20 --no-pager \
    "$work/kelvo@hidraw0.service" | tail -n 1) || fail "exposure above 2.0: $score"
  echo "$score"
  # And the user units, in a user's manager.
  mkdir -m 0700 "$work/user" "$work/runtime"
  sed "s|^ExecStart=.*/kelvo |ExecStart=$build_dir/kelvo |" \
    "$build_dir/dist/linux/user/kelvo@.service" >"$work/user/kelvo@hidraw0.service"
  sed "s|^ExecStart=.*/kelvo-session$|ExecStart=$source_dir/dist/linux/user/kelvo-session|" \
    "$build_dir/dist/linux/user/kelvo-session.service" >"$work/user/kelvo-session.service"
  grep -q "^ExecStart=$source_dir/" "$work/user/kelvo-session.service" ||
    fail "no ExecStart in kelvo-session.service"
  cp "$source_dir/dist/linux/user/kelvo-session.path" "$work/user/"
  XDG_RUNTIME_DIR=$work/runtime systemd-analyze --user verify --man=no \
    "$work/user/kelvo@hidraw0.service" "$work/user/kelvo-session.service" \
    "$work/user/kelvo-session.path" ||
    fail "systemd-analyze --user verify"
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
  [ "$(grep -cxF "== kelvo ended with status 0" <<<"$output")" -eq 3 ] ||
    fail "the three runs of kelvo should have ended with status 0: $output"
  for expected in "   -> play, from the file: would start or pause the player" \
      "   -> play, a short press: would start or pause the player" \
      "   -> play, held a second: would stop the player" \
      "   kelvo -t: play                echo \"   -> play, from the file: would start or pause the player\""; do
    [ "$(grep -cxF -- "$expected" <<<"$output")" -eq 1 ] ||
      fail "try-kelvo should have shown this once: $expected: $output"
  done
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
