// What kelvo says while it runs: on standard error as "kelvo: TEXT", or,
// once it has detached and standard error is the null device, to the
// system log (facility daemon, tagged with the program's name and process
// ID). The messages of the start go through err(3) and warn(3) instead,
// while standard error is still the terminal's.
#pragma once

namespace kelvo::platform {

enum class say_level { warning, notice };

// From now on say() writes to the system log. Called once, in the process
// that runs on after daemon(3).
void say_to_system_log();

// Formats the message into a buffer of its own (a longer one is cut) and
// writes it as one line.
void say(say_level level, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace kelvo::platform
