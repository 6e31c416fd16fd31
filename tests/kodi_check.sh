#!/usr/bin/env bash
# Drives Debian's own Kodi with the shipped kodi.buttons: Kodi under Xvfb,
# with a profile of this run's own (its JSON-RPC web server switched on),
# kelvo on a FIFO with the file as shipped and a key line, and each press
# checked through Kodi itself: the focused control, the active window, the
# player's state. Everything runs in a network namespace of its own, so
# that Kodi's ports on the loopback (its event server's, 9777, which the
# file's kodi-send reaches, and its web server's) are this run's alone.
# Usage: tests/kodi_check.sh SOURCE_DIR KELVO
# Ends with status 77 (skipped) where Kodi or what drives it is missing.
set -euo pipefail
source_dir=$(realpath "$1")
kelvo=$(realpath "$2")

for program in kodi xvfb-run xauth kodi-send python3 ip unshare; do
  if ! command -v "$program" >/dev/null; then
    echo "kodi: skipped: $program is missing (apt-get install --no-install-recommends kodi kodi-eventclients-kodi-send xvfb xauth iproute2)"
    exit 77
  fi
done
if [ "${KELVO_KODI_NETNS:-}" != "$$" ] && [ "${KELVO_KODI_NETNS:-}" != inside ]; then
  own=(--net)
  [ "$(id -u)" -eq 0 ] || own=(--map-root-user --net)
  if ! unshare "${own[@]}" true 2>/dev/null; then
    echo "kodi: skipped: no network namespace of its own can be made here"
    exit 77
  fi
  exec unshare "${own[@]}" env KELVO_KODI_NETNS=inside "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-kodi.XXXXXX")
kodi_pid=
kelvo_pid=
link_pid=
cleanup() {
  exec 3>&- || true
  [ -z "$kelvo_pid" ] || kill "$kelvo_pid" 2>/dev/null || true
  # xvfb-run, Xvfb and Kodi are one process group, started with setsid;
  # Kodi is asked to quit first, as its wrapper takes a signal for a crash.
  if [ -n "$kodi_pid" ]; then
    rpc Application.Quit >/dev/null 2>&1 || true
    for _ in $(seq 100); do kill -0 "$kodi_pid" 2>/dev/null || break; sleep 0.2; done
    kill -KILL -- "-$kodi_pid" 2>/dev/null || true
  fi
  [ -z "$link_pid" ] || kill "$link_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Kodi starts its web server only where a network interface is up: the
# namespace gets one of its own, a tap device that this holds open.
ip link set lo up
python3 -c 'import fcntl, os, struct, sys, time
fd = os.open("/dev/net/tun", os.O_RDWR)
fcntl.ioctl(fd, 0x400454CA, struct.pack("16sH", b"kelvo0", 0x1002))
print("open", flush=True)
time.sleep(100000)' >"$work/link" 2>&1 &
link_pid=$!
for _ in $(seq 50); do grep -q open "$work/link" && break; sleep 0.1; done
if ! grep -q open "$work/link" || ! ip addr add 10.77.0.1/24 dev kelvo0 ||
  ! ip link set kelvo0 up; then
  echo "kodi: skipped: no network interface can be made in the namespace: $(cat "$work/link")"
  exit 77
fi
fail() {
  echo "kodi: FAIL: $*" >&2
  echo "kodi: kelvo said:" >&2
  cat "$work/kelvo.stderr" >&2 2>/dev/null || true
  exit 1
}

# Kodi's profile: its web server on, for the test's JSON-RPC, and its event
# server as it comes (on, for programs on this machine).
mkdir -p "$work/home/.kodi/userdata"
cat >"$work/home/.kodi/userdata/guisettings.xml" <<'SETTINGS'
<settings version="2">
    <setting id="services.webserver">true</setting>
    <setting id="services.webserverport">8080</setting>
    <setting id="services.webserverauthentication">false</setting>
</settings>
SETTINGS
# A minute of silence for the player.
python3 -c 'import sys, wave
w = wave.open(sys.argv[1], "wb")
w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
w.writeframes(b"\0\0" * 8000 * 60)' "$work/silence.wav"

# rpc METHOD [PARAMS]: Kodi's JSON-RPC answer's result, as JSON.
rpc() {
  python3 - "$1" "${2:-{\}}" <<'PYTHON'
import json, sys, urllib.request
request = {"jsonrpc": "2.0", "id": 1, "method": sys.argv[1],
           "params": json.loads(sys.argv[2])}
answer = urllib.request.urlopen(urllib.request.Request(
    "http://127.0.0.1:8080/jsonrpc", data=json.dumps(request).encode(),
    headers={"Content-Type": "application/json"}), timeout=5)
print(json.dumps(json.loads(answer.read())["result"], sort_keys=True))
PYTHON
}
window() { rpc GUI.GetProperties '{"properties":["currentwindow"]}' |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["currentwindow"]["id"])'; }
focused() { rpc GUI.GetProperties '{"properties":["currentcontrol"]}' |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["currentcontrol"]["label"])'; }
speed() { rpc Player.GetProperties '{"playerid":0,"properties":["speed"]}' |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["speed"])'; }
# within SECONDS COMMAND...: COMMAND holds within SECONDS.
within() {
  local limit=$(($1 * 10))
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
is() { [ "$("$2")" = "$1" ]; }
is_not() { [ "$("$2")" != "$1" ]; }

# From the test's directory, with no core dump: Kodi's wrapper looks for
# one where it runs when Kodi ends on a signal.
ulimit -c 0
started=$(date +%s%N)
(cd "$work" && HOME="$work/home" exec setsid xvfb-run -a -s "-screen 0 1280x720x24" kodi) \
  >"$work/kodi.out" 2>&1 &
kodi_pid=$!
within 120 rpc JSONRPC.Ping >/dev/null || fail "Kodi did not answer JSON-RPC within 120 s: $(tail -n 5 "$work/kodi.out")"
echo "kodi: Kodi answered JSON-RPC $(( ($(date +%s%N) - started) / 1000000 )) ms after its start"
# A first start may open a dialog of its own; back to Home.
for _ in 1 2 3 4 5; do
  [ "$(window)" = 10000 ] && break
  rpc Input.Back >/dev/null
  sleep 1
done
within 10 is 10000 window || fail "Kodi is not at Home but in window $(window)"

# kelvo as the service runs it: no home, the PATH alone.
cp "$source_dir/dist/linux/kodi.buttons" "$work/buttons"
echo "key 150" >>"$work/buttons"
mkfifo "$work/receiver"
env -i PATH=/usr/bin:/bin HOME=/nonexistent "$kelvo" -d -v -v -f "$work/receiver" \
  -c "$work/buttons" 2>"$work/kelvo.stderr" &
kelvo_pid=$!
exec 3>"$work/receiver"
# press CODE [KEY]: a press of the remote with KEY (150 by default).
press() {
  local bytes
  bytes=$(printf '\\x25\\x87\\xee\\x%02x\\x%s' "${2:-150}" "$1")
  printf '%b' "$bytes" >&3
}
# hold CODE: its press, then a repeat every 110 ms for 1.3 s.
hold() {
  press "$1"
  for _ in $(seq 12); do
    sleep 0.11
    printf '\x26\x00\x00\x00\x00' >&3
  done
}

home_focus=$(focused)
press 0c # volume down: down
within 10 is_not "$home_focus" focused || fail "volume down did not move the focus from '$home_focus'"
echo "kodi: volume down moved Home's focus from '$home_focus' to '$(focused)'"
press 0a # volume up: up
within 10 is "$home_focus" focused || fail "volume up did not move the focus back to '$home_focus': $(focused)"
press 04 # play, a tap: select, at its release
within 10 is_not 10000 window || fail "play did not select '$home_focus'"
echo "kodi: play selected '$home_focus': window $(window)"
press 02 # menu: back
within 10 is 10000 window || fail "menu did not go back to Home: window $(window)"
echo "kodi: menu went back to Home"
press 0c 151 # another remote's press
sleep 2
[ "$(focused)" = "$home_focus" ] || fail "another remote's press moved the focus to '$(focused)'"
echo "kodi: the press of another remote (key 151) did nothing"

rpc Player.Open "{\"item\":{\"file\":\"$work/silence.wav\"}}" >/dev/null
within 20 is 1 speed || fail "Kodi's player did not start"
hold 04 # play held a second: play or pause
within 10 is 0 speed || fail "play held did not pause the player: speed $(speed)"
echo "kodi: play held a second paused the player"

exec 3>&-
wait "$kelvo_pid" || fail "kelvo ended with status $?"
kelvo_pid=
grep -q "key 151 is another remote's" "$work/kelvo.stderr" ||
  fail "kelvo did not say that key 151 is another remote's"
echo "kodi: passed"
