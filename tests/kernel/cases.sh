# What the kernel cases share (POSIX sh, sourced): reporting on /dev/ttyS1,
# waiting, the virtual receivers, and checking what kelvo and its commands
# did. Each case ends with "ok - NAME" or "not ok - NAME" and its problems;
# "done" ends a run.
# shellcheck shell=sh

results=/dev/ttyS1
passed=0
failed=0
problems=

say() { printf '%s\n' "$*" >"$results"; }
problem() { problems="$problems$*
"; }
# Ends a case: ok when no problem was noted since the last one.
verdict() {
	if [ -z "$problems" ]; then
		say "ok - $1"
		passed=$((passed + 1))
	else
		say "not ok - $1"
		printf '%s' "$problems" | while IFS= read -r line; do
			say "#   $line"
		done
		failed=$((failed + 1))
	fi
	problems=
}

# Runs COMMAND every tenth of a second until it succeeds, at most TENTHS
# times.
within() {
	tenths=$1
	shift
	until "$@"; do
		tenths=$((tenths - 1))
		[ "$tenths" -gt 0 ] || return 1
		sleep 0.1
	done
}

# A process that has ended, whether or not anyone has reaped it yet.
ended() {
	! [ -e "/proc/$1/stat" ] || grep -q '^[0-9]* ([^)]*) Z' "/proc/$1/stat" 2>/dev/null
}

# kelvo_ends PID TENTHS: kelvo, a child of this shell, ends within TENTHS
# tenths of a second, with status 0; if it does not, it is killed.
kelvo_ends() {
	if within "$2" ended "$1"; then
		wait "$1"
		status=$?
		[ "$status" -eq 0 ] || problem "kelvo ended with status $status"
	else
		problem "kelvo still runs $(($2 / 10)) s after the unplug"
		kill -9 "$1"
		wait "$1"
	fi
}

has_open() {
	for fd in /proc/"$1"/fd/*; do
		[ "$(readlink "$fd" 2>/dev/null)" = "$2" ] && return 0
	done
	return 1
}
# opens PID NODE: PID, or a process it started (kelvo under runuser or
# timeout), has NODE open.
opens() {
	has_open "$1" "$2" && return 0
	# The children file holds their PIDs on one line, split by spaces.
	# shellcheck disable=SC2013
	for kid in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
		opens "$kid" "$2" && return 0
	done
	return 1
}

# Receiver N is the gadget rN on dummy_udc.N; its serial number, rN, is what
# finds it again on the host side. plug sets `node` to its hidraw node.
# shellcheck disable=SC2034
plug() {
	receiver plug "r${2:-0}" "$1" "dummy_udc.${2:-0}" &&
		within 50 has_hidraw "r${2:-0}" && node=/dev/$(hidraw_of "r${2:-0}")
}
# shellcheck disable=SC2120
unplug() { receiver unplug "r${1:-0}"; }

# The receiver's HID device in sysfs, once the USB side has enumerated it.
hid_device_of() {
	for dir in /sys/bus/hid/devices/*; do
		if grep -qx "HID_UNIQ=$1" "$dir/uevent" 2>/dev/null; then
			echo "$dir"
			return 0
		fi
	done
	return 1
}
has_hid_device() { hid_device_of "$1" >/dev/null; }

# The receiver's hidraw node, if it has one.
hidraw_of() {
	for dir in "$(hid_device_of "$1")"/hidraw/hidraw*; do
		[ -e "$dir" ] && basename "$dir" && return 0
	done
	return 1
}
has_hidraw() { hidraw_of "$1" >/dev/null; }
no_hidraw() { ! has_hidraw "$1"; }

# The event node of receiver N's input device (0 when none is given),
# which hid-appleir makes and a desktop reads; grabbed when a program holds
# it for itself.
# shellcheck disable=SC2120
event_of() {
	for event in "$(hid_device_of "r${1:-0}")"/input/input*/event*; do
		[ -e "$event" ] && echo "/dev/input/$(basename "$event")" && return 0
	done
	return 1
}
grabbed() { receiver grabbed "$1"; }
released() { ! receiver grabbed "$1"; }

# The event node of kelvo's key device, through which it sends keys on to
# the desktop, once one kelvo has made it.
key_device() {
	for dir in /sys/class/input/event*; do
		case $(cat "$dir/device/name" 2>/dev/null) in
		"kelvo: "*) echo "/dev/input/${dir##*/}" && return 0 ;;
		esac
	done
	return 1
}
has_key_device() { key_device >/dev/null; }
no_key_device() { ! has_key_device; }
# What the key device gave a reader (receiver keys EVENT SECONDS >/tmp/keys),
# autorepeats in a row as one.
keys_read() { grep -vx ready /tmp/keys | uniq | tr '\n' ' '; }
keys_are() { [ "$(keys_read)" = "$1" ]; }

# The commands log their button's name, and the user they ran as, to
# KELVO_RAN_LOG (a place the commands' sandbox lets them write to).
ran_log=${KELVO_RAN_LOG:-/tmp/ran}
empty_log() {
	mkdir -p "$(dirname "$ran_log")"
	: >"$ran_log"
	chmod 0666 "$ran_log"
}
empty_log
log_count() { [ "$(wc -l <"$ran_log")" -ge "$1" ]; }

# start_kelvo COMMAND...: runs kelvo (COMMAND) with a logging command for each
# button, the aluminium remote's centre too, standard error to /tmp/stderr;
# `pid` is its process ID.
# shellcheck disable=SC2034
start_kelvo() {
	empty_log
	"$@" -M 'ran menu' -P 'ran play' -F 'ran forward' -B 'ran backward' \
		-U 'ran volume-up' -D 'ran volume-down' -C 'ran centre' 2>/tmp/stderr &
	pid=$!
}

# Checks that the commands named in EXPECTED ran, each as often as it is
# named and in any order, and nothing else; a command that outlives kelvo
# is waited for.
check_commands() {
	expected=$(for name in $1; do echo "$name"; done | sort)
	count=$(printf '%s' "$expected" | grep -c .)
	within 30 log_count "$count"
	sleep 0.3
	ran=$(cut -d ' ' -f 1 "$ran_log" | sort)
	[ "$ran" = "$expected" ] ||
		problem "commands that ran: $(echo "$ran" | tr '\n' ' ')," \
			"expected: $(echo "$expected" | tr '\n' ' ')"
}

check_stderr() {
	if ! cmp -s /tmp/expected /tmp/stderr; then
		problem "standard error differs from what was expected:"
		diff /tmp/expected /tmp/stderr >/tmp/diff
		while IFS= read -r line; do
			problem "  $line"
		done </tmp/diff
	fi
}

finish() { say "done: $passed passed, $failed failed"; }
