// The buttons' commands in a file of their own (-c):
//
//   # a comment
//   play    mpc toggle
//   play.held mpc stop
//   volume-up amixer -q set Master 5%+
//   volume-up.repeat 2
//   key 150
//   key 151
//   hold-time 800
//
// One line a button: its name, blanks (spaces or tabs), then its command,
// the rest of the line exactly as it is, for /bin/sh to read. NAME.held
// gives the command for the button held for the hold time, which
// "hold-time MS" sets in milliseconds (200 to 10000; 1000 without it);
// NAME.repeat N has a held button fire again on every Nth repeat (1 to 20;
// 5 without it). Each line "key N" has kelvo act on the remote with key N
// (1 to 255), as -k does, and on no remote whose key no line gives. The
// name nec-CODE, CODE one or two hexadecimal digits, is the button of
// another kind of remote (an NEC one: a TV's, say) whose frames are
// 26 7f 80 CODE ~CODE, with .held and .repeat as a button's; the key lines
// are not about it. KEY.NAME (151.play, 151.play.held, 151.play.repeat)
// gives the remote with key KEY a command of its own, which wins over
// NAME's for that remote alone; it ties kelvo to no remote, as a key line
// does. Blank lines and lines whose first non-blank character is '#' are
// comments. An option on the command line wins over the file for the same
// button, and -k over every key line.
//
// The file is read into storage of a fixed size, and its commands point
// into that storage. parse_buttons() and with_buttons() are pure;
// load_buttons_file() reads the file. How kelvo follows the file as it
// changes is process/followed_file.h.
#pragma once

#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "process/daemon.h"

namespace kelvo {

// The most a file may hold, and a line of it (its newline not counted).
inline constexpr std::size_t buttons_file_limit = 16384;
inline constexpr std::size_t buttons_line_limit = 1024;

// A file's text, with room for the NUL that ends its last line.
struct buttons_text {
  std::array<char, buttons_file_limit + 1> bytes{};
  std::size_t size = 0;
};

enum class buttons_problem : std::uint8_t {
  none,
  unknown_name,      // the first word is no button's name, nor a word above
  no_command,        // a button's name with nothing after it
  given_twice,       // a button, a key or the hold time on a second line
  bad_key,           // key without a decimal number from 1 to 255
  bad_hold_time,     // hold-time without a decimal number from 200 to 10000
  bad_repeat,        // NAME.repeat without a decimal number from 1 to 20
  line_too_long,     // longer than buttons_line_limit
  nul_byte,          // a NUL byte, which would cut a command short
  bad_code,          // nec- without one or two hexadecimal digits
  bad_remote,        // KEY.NAME whose KEY is no key from 1 to 255
  too_many_remotes,  // KEY.NAME for more than most_remotes_with_own_commands
};

// What a file gives, or the first line that is wrong with it.
struct buttons_reading {
  // The commands, pointing into the text; nullptr where the file gives
  // none.
  command_table commands;
  key_set keys;               // none when the file has no key line
  milliseconds hold_time{0};  // 0 when the file has no hold-time line
  // Each button's repeats to fire again; 0 where the file gives none.
  std::array<std::uint8_t, button_count> repeat_every{};
  // The same for each code of another kind of remote.
  std::array<std::uint8_t, code_count> code_repeat_every{};
  buttons_problem problem = buttons_problem::none;
  std::size_t line = 0;    // the line of the problem, counted from 1
  std::size_t earlier_line = 0;  // given twice: the line that gave it first
  std::string_view word;   // the line's first word, in the text
  std::string_view value;  // and what follows it
};

// Reads `text` line by line. Ends every command with a NUL in place of its
// newline, so the text must outlive the commands.
buttons_reading parse_buttons(buttons_text& text);

// The line, counted from 1, of `command` in `text`, which parse_buttons()
// has read; 0 where the command is not in it.
std::size_t line_of_command(const buttons_text& text, const char* command);

// The settings that the report loop acts on: the command line's, with the
// file's command for each button that the command line gives none, the
// file's keys when the command line has no -k, and the file's hold time
// and repeats.
report_settings with_buttons(const report_settings& command_line,
                             const buttons_reading& file);

// Why a file was not taken, when it was not.
enum class buttons_refusal : std::uint8_t {
  none,
  cannot_open,  // with `error`
  not_regular,
  bad_owner,    // neither root nor the user kelvo runs as
  bad_mode,     // others than its owner may write it
  cannot_read,  // with `error`
  too_long,
  bad_line,  // see `reading`
};

// What stat() says a path names: the file, and the version of it that its
// size and its times tell.
struct file_identity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  long long modified_s = 0;
  long modified_ns = 0;
  long long changed_s = 0;
  long changed_ns = 0;
  friend bool operator==(const file_identity&, const file_identity&) = default;
};
file_identity identity_of(const struct stat& status);

struct buttons_load {
  buttons_refusal refusal = buttons_refusal::none;
  int error = 0;
  uid_t owner = 0;
  mode_t mode = 0;
  // What was read, as the open file told before it was read (known once
  // the file could be opened), and whether a write changed it meanwhile.
  file_identity identity;
  bool identity_known = false;
  bool changed_while_read = false;
  buttons_reading reading;
};

// What a file read is for: its commands run here, or it only tells whether
// another kelvo (the system's) has commands, and none of it runs here.
enum class buttons_use : std::uint8_t { its_commands_run, tells_only };

// Reads and parses the file `name` in the directory open on `directory_fd`
// into `text`. A file that someone other than its owner may write, or
// whose owner is neither root nor the user whose kelvo runs its commands,
// is refused before it is read: whoever may change it may run any command
// as that user. Where its commands run, that user is this one; where the
// file only tells, it is the other kelvo's, which is not this user, and
// any other owner than root and this user is taken to be it.
buttons_load load_buttons_file(int directory_fd, const char* name,
                               buttons_text& text,
                               buttons_use use = buttons_use::its_commands_run);

// The message for a refused file, without the program's name: the file,
// the line where there is one, what is wrong and, for an owner or a mode,
// how to mend it.
using buttons_message = std::array<char, 1024>;
std::string_view describe_refusal(const char* path, const buttons_load& load,
                                  buttons_message& message);

}  // namespace kelvo
