// Whether the shell can read a command, asked of /bin/sh itself: with -n it
// reads a command as it would to run it, and runs nothing. kelvo -t asks it
// of every command, and the child of a press whose shell ended as one that
// could not read its command does.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kelvo {

enum class shell_reading : std::uint8_t {
  reads,        // the shell reads the command
  cannot_read,  // it does not: `words` holds what it said
  not_asked,    // the shell could not be started, or its end not learned
};

// The first line of what the shell said of a command it cannot read.
using shell_words = std::array<char, 256>;

// Runs /bin/sh -n -c COMMAND in a child of its own, its standard input and
// output the null device and its standard error a pipe read into `words`,
// and waits for it. The caller must not ignore SIGCHLD, whose default lets
// the child's end be waited for.
shell_reading read_with_shell(const char* command, shell_words& words);

// Whether a wait status is what a shell gives for a command it cannot read
// (a syntax error): exit status 2, as dash, bash and FreeBSD's sh give.
bool may_be_unreadable(int wait_status);

}  // namespace kelvo
