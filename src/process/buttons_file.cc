// The buttons file's format read line by line, the file read from disk
// with the checks of its owner and mode, and the words for a file that
// cannot be used.
#include "process/buttons_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/descriptor.h"
#include "platform/platform.h"
#include "process/options.h"
#include "remote/buttons.h"
#include "remote/report.h"

namespace kelvo {
namespace {

constexpr std::string_view blanks = " \t";
constexpr std::string_view key_word = "key";
constexpr std::string_view hold_time_word = "hold-time";
constexpr std::string_view held_suffix = ".held";
constexpr std::string_view repeat_suffix = ".repeat";
constexpr std::string_view code_prefix = "nec-";
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// A decimal number from `least` to `most` (at most five digits), or 0.
unsigned decimal_value(std::string_view digits, unsigned least, unsigned most) {
  // Five digits keep the value at 99999 or less, so the sum below cannot overflow. Leading zeros
  // count among them: "00012" is 12, "000012" is refused. As 0 means failure, callers pass a
  // `least` of 1 or more.
  if (digits.empty() || digits.size() > 5) return 0;
  unsigned value = 0;
  for (const char digit : digits) {
    if (digit < '0' || digit > '9') return 0;
    value = value * 10 + static_cast<unsigned>(digit - '0');
  }
  return value >= least && value <= most ? value : 0;
}

// A code of another kind of remote in hexadecimal, one or two digits of
// either case, or -1.
int hex_code(std::string_view digits) {
  if (digits.empty() || digits.size() > 2) return -1;
  int value = 0;
  for (const char digit : digits) {
    int nibble = -1;
    if (digit >= '0' && digit <= '9') nibble = digit - '0';
    if (digit >= 'a' && digit <= 'f') nibble = digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') nibble = digit - 'A' + 10;
    if (nibble < 0) return -1;
    value = value * 16 + nibble;
  }
  return value;
}

// What a line's first word names of a button or of another kind of
// remote's code: NAME (its command), NAME.held (its held command) or
// NAME.repeat (its repeats).
struct named_slot {
  const button_entry* entry = nullptr;
  bool is_code = false;   // nec-CODE, with `code`
  bool bad_code = false;  // nec- without a code after it
  std::uint8_t code = 0;
  // KEY.NAME: the command of one remote, by its key; 0 for every remote.
  std::uint8_t key = 0;
  bool bad_key = false;  // a KEY. prefix that is no key from 1 to 255
  press_kind kind = press_kind::plain;
  bool repeats = false;
};

// The word must be longer than the suffix, so a bare ".held" stays whole and is looked up as it
// stands. `word` changes only when the result is true.
bool cut_suffix(std::string_view& word, std::string_view suffix) {
  if (word.size() <= suffix.size() || !word.ends_with(suffix)) return false;
  word.remove_suffix(suffix.size());
  return true;
}

named_slot slot_named(std::string_view word) {
  named_slot slot;
  // A remote's own command: its key in decimal, a dot, then a button's
  // name as for every remote.
  if (!word.empty() && word[0] >= '0' && word[0] <= '9') {
    const std::size_t dot = word.find('.');
    if (dot != std::string_view::npos) {
      slot.key =
          static_cast<std::uint8_t>(decimal_value(word.substr(0, dot), 1, 255));
    }
    if (slot.key == 0) {
      slot.bad_key = true;
      return slot;
    }
    word.remove_prefix(dot + 1);
  }
  if (cut_suffix(word, held_suffix)) {
    slot.kind = press_kind::held;
  } else {
    slot.repeats = cut_suffix(word, repeat_suffix);
  }
  if (slot.key == 0 && word.starts_with(code_prefix)) {
    const int code = hex_code(word.substr(code_prefix.size()));
    slot.is_code = code >= 0;
    slot.bad_code = code < 0;
    slot.code = static_cast<std::uint8_t>(std::max(code, 0));
    return slot;
  }
  for (const button_entry* entry : every_button) {
    if (entry->word == word) slot.entry = entry;
  }
  return slot;
}

// A user as the system names it: "nobody", and with `number` "nobody,
// uid 65534"; "uid 65534" where the user has no name.
using user_text = std::array<char, 96>;
// The result points into `text`, which the caller must keep for as long as the name is used. The
// longest form fits its 96 bytes: 64 of the name, 6 of ", uid ", up to 20 digits and the NUL make
// 91.
const char* name_of_user(uid_t uid, bool number, user_text& text) {
  passwd entry{};
  passwd* found = nullptr;
  std::array<char, 4096> strings{};
  const auto id = static_cast<unsigned long>(uid);
  // getpwuid_r() returns 0 for a user that does not exist too, and then leaves `found` null. Any
  // failure, a record too large for `strings` among them, falls back to the number. entry.pw_name
  // points into `strings`, so it is printed before this function returns.
  if (getpwuid_r(uid, &entry, strings.data(), strings.size(), &found) != 0 ||
      found == nullptr) {
    static_cast<void>(std::snprintf(text.data(), text.size(), "uid %lu", id));
  } else if (number) {
    static_cast<void>(std::snprintf(text.data(), text.size(), "%.64s, uid %lu",
                                    entry.pw_name, id));
  } else {
    static_cast<void>(
        std::snprintf(text.data(), text.size(), "%.64s", entry.pw_name));
  }
  return text.data();
}

// At most this much of a word goes into a message.
constexpr int word_in_message = 40;

// An int, because the precision of "%.*s" is one.
int shown_length(std::string_view word) {
  return static_cast<int>(
      std::min(word.size(), static_cast<std::size_t>(word_in_message)));
}

// A line of a text that parse_buttons() has read: it ends at a newline,
// or at the NUL that ended a command in place of its newline, or in place
// of the carriage return and the newline of a line that ended as on
// Windows (two NULs). No other NUL is in a text that could be used.
struct parsed_line {
  std::string_view text;
  std::size_t next = 0;  // where the next line starts
};
parsed_line line_at(std::string_view whole, std::size_t start) {
  std::size_t end = start;
  while (end < whole.size() && whole[end] != '\n' && whole[end] != '\0') ++end;
  std::size_t next = end + 1;
  if (end + 1 < whole.size() && whole[end] == '\0' && whole[end + 1] == '\0') {
    ++next;
  }
  return {std::string_view(whole.data() + start, end - start), next};
}

// Whether two named slots are the same one (nec-0a and nec-A, 151.play
// and 0151.play are).
bool same_slot(const named_slot& one, const named_slot& other) {
  return one.entry == other.entry && one.is_code == other.is_code &&
         one.code == other.code && one.key == other.key &&
         one.kind == other.kind && one.repeats == other.repeats;
}

// The line, counted from 1, of the first of the lines before `end` that
// gives what `word` and `value` give again: the same slot, the same key,
// the hold time. 0 where none does, which the caller rules out.
std::size_t line_giving(std::string_view whole, std::size_t first_line,
                        std::size_t end, std::string_view word,
                        std::string_view value) {
  std::size_t number = 0;
  for (std::size_t start = first_line; start < end;) {
    const parsed_line line = line_at(whole, start);
    start = line.next;
    ++number;
    std::string_view rest = line.text;
    rest.remove_prefix(std::min(rest.find_first_not_of(blanks), rest.size()));
    const std::string_view first(
        rest.data(), std::min(rest.find_first_of(blanks), rest.size()));
    if (first.empty() || first[0] == '#') continue;
    std::string_view given = rest;
    given.remove_prefix(first.size());
    given.remove_prefix(std::min(given.find_first_not_of(blanks), given.size()));
    given.remove_suffix(given.size() -
                        std::min(given.find_last_not_of(" \t\r") + 1,
                                 given.size()));
    const bool same =
        word == key_word
            ? first == key_word &&
                  decimal_value(given, 1, 255) == decimal_value(value, 1, 255)
        : word == hold_time_word
            ? first == hold_time_word
            : first != key_word && first != hold_time_word &&
                  same_slot(slot_named(first), slot_named(word));
    if (same) return number;
  }
  return 0;
}

}  // namespace

std::size_t line_of_command(const buttons_text& text, const char* command) {
  const std::size_t size = std::min(text.size, buttons_file_limit);
  const std::string_view whole(text.bytes.data(), size);
  if (command < whole.data() || command >= whole.data() + size) return 0;
  const auto at = static_cast<std::size_t>(command - whole.data());
  std::size_t number = 0;
  for (std::size_t start = whole.starts_with(byte_order_mark) ? 3 : 0;
       start <= at; start = line_at(whole, start).next) {
    ++number;
  }
  return number;
}

buttons_reading parse_buttons(buttons_text& text) {
  buttons_reading reading;
  bool hold_time_given = false;
  const std::size_t size = std::min(text.size, buttons_file_limit);
  text.bytes[size] = '\0';
  std::string_view word;
  std::string_view value;
  // A byte order mark, as some editors write at the start of UTF-8, is no
  // part of the first line.
  const std::string_view whole(text.bytes.data(), size);
  const std::size_t first_line = whole.substr(0, 3) == byte_order_mark ? 3 : 0;
  std::size_t start = first_line;
  const auto fail = [&](buttons_problem problem) {
    reading.problem = problem;
    reading.word = word;
    reading.value = value;
    return reading;
  };
  // The line that gave it first is named too.
  const auto given_twice = [&] {
    reading.earlier_line = line_giving(whole, first_line, start, word, value);
    return fail(buttons_problem::given_twice);
  };

  for (; start < size;) {
    ++reading.line;
    const char* const line_start = text.bytes.data() + start;
    const std::string_view rest_of_text(line_start, size - start);
    const std::size_t newline =
        start + std::min(rest_of_text.find('\n'), rest_of_text.size());
    const std::size_t next = newline + 1;
    // Nor is the carriage return of a line that ends as on Windows.
    const std::size_t end = newline > start && text.bytes[newline - 1] == '\r'
                                ? newline - 1
                                : newline;
    const std::string_view line(line_start, end - start);
    word = {};
    value = {};
    if (line.size() > buttons_line_limit) {
      return fail(buttons_problem::line_too_long);
    }
    if (line.find('\0') != std::string_view::npos) {
      return fail(buttons_problem::nul_byte);
    }
    const std::size_t first = line.find_first_not_of(blanks);
    if (first == std::string_view::npos || line[first] == '#') {
      start = next;
      continue;
    }
    const std::size_t word_end =
        std::min(line.find_first_of(blanks, first), line.size());
    // Views are cut by hand where the library would check the bounds, and
    // could throw, for what the find calls above have already made sure of.
    word = std::string_view(line.data() + first, word_end - first);
    const std::size_t rest = line.find_first_not_of(blanks, word_end);
    if (rest != std::string_view::npos) {
      value = std::string_view(line.data() + rest, line.size() - rest);
      value.remove_suffix(value.size() - (value.find_last_not_of(blanks) + 1));
    }

    if (word == key_word) {
      const auto key = static_cast<std::uint8_t>(decimal_value(value, 1, 255));
      if (key == 0) return fail(buttons_problem::bad_key);
      if (reading.keys.has(key)) return given_twice();
      reading.keys.add(key);
    } else if (word == hold_time_word) {
      if (hold_time_given) return given_twice();
      reading.hold_time = milliseconds{decimal_value(
          value, static_cast<unsigned>(shortest_hold_time.count()),
          static_cast<unsigned>(longest_hold_time.count()))};
      if (reading.hold_time.count() == 0) {
        return fail(buttons_problem::bad_hold_time);
      }
      hold_time_given = true;
    } else {
      const named_slot slot = slot_named(word);
      if (slot.bad_code) return fail(buttons_problem::bad_code);
      if (slot.bad_key) return fail(buttons_problem::bad_remote);
      if (slot.entry == nullptr && !slot.is_code) {
        return fail(buttons_problem::unknown_name);
      }
      own_commands* own = nullptr;
      if (slot.key != 0) {
        own = reading.commands.make_own(slot.key);
        if (own == nullptr) return fail(buttons_problem::too_many_remotes);
      }
      const auto which = slot.entry != nullptr
                             ? static_cast<std::size_t>(slot.entry->which)
                             : 0;
      if (slot.repeats) {
        std::uint8_t& repeats = slot.is_code
                                    ? reading.code_repeat_every[slot.code]
                                : own != nullptr ? own->repeat_every[which]
                                                 : reading.repeat_every[which];
        if (repeats != 0) return given_twice();
        repeats = static_cast<std::uint8_t>(decimal_value(
            value, 1, static_cast<unsigned>(most_repeats_per_refire)));
        if (repeats == 0) return fail(buttons_problem::bad_repeat);
        start = next;
        continue;
      }
      const char*& command =
          slot.is_code ? reading.commands.for_code(slot.code, slot.kind)
          : own != nullptr
              ? own->slots[which][static_cast<std::size_t>(slot.kind)]
              : reading.commands.at(slot.entry->which, slot.kind);
      if (command != nullptr) return given_twice();
      if (rest == std::string_view::npos) {
        return fail(buttons_problem::no_command);
      }
      command = line_start + rest;
      // The line's end (its newline, carriage return or the end of the
      // text) ends the command; the newline after a carriage return goes
      // too, so that the lines can still be told apart (line_at()).
      text.bytes[end] = '\0';
      if (end < newline && newline < size) text.bytes[newline] = '\0';
    }
    start = next;
  }
  reading.line = 0;
  return reading;
}

report_settings with_buttons(const report_settings& command_line,
                             const buttons_reading& file) {
  report_settings options = command_line;
  options.commands = file.commands;
  options.commands.merge_over(command_line.commands);
  // Any -k, a zero one among them, counts as given.
  if (command_line.pairing_key == 0 && !command_line.pairing_mode) {
    options.keys = file.keys;
  }
  if (file.hold_time.count() != 0) options.hold_time = file.hold_time;
  options.repeat_every = file.repeat_every;
  options.code_repeat_every = file.code_repeat_every;
  return options;
}

// The change time belongs here beside the modification time: a chmod or chown moves it, and so
// does a write whose modification time is set back afterwards.
file_identity identity_of(const struct stat& status) {
  file_identity identity;
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  identity.size = status.st_size;
  identity.modified_s = status.st_mtim.tv_sec;
  identity.modified_ns = status.st_mtim.tv_nsec;
  identity.changed_s = status.st_ctim.tv_sec;
  identity.changed_ns = status.st_ctim.tv_nsec;
  return identity;
}

buttons_load load_buttons_file(int directory_fd, const char* name,
                               buttons_text& text, buttons_use use) {
  buttons_load load;
  const platform::descriptor file(
      openat(directory_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file.valid()) {
    load.refusal = buttons_refusal::cannot_open;
    load.error = errno;
    return load;
  }
  struct stat status {};
  if (fstat(file.get(), &status) != 0) {
    load.refusal = buttons_refusal::cannot_read;
    load.error = errno;
    return load;
  }
  load.identity = identity_of(status);
  load.identity_known = true;
  load.owner = status.st_uid;
  load.mode = status.st_mode;
  if (!S_ISREG(status.st_mode)) {
    load.refusal = buttons_refusal::not_regular;
    return load;
  }
  // The kelvo whose file another one only reads takes an owner that is
  // root or its own user, and that user is not this one: so this kelvo
  // takes root, and any other user as that kelvo's, not itself.
  const bool own_owner = use == buttons_use::its_commands_run
                             ? status.st_uid == geteuid()
                             : status.st_uid != geteuid();
  if (status.st_uid != 0 && !own_owner) {
    load.refusal = buttons_refusal::bad_owner;
    return load;
  }
  // The mode rule is the same whoever reads the file, so that two kelvos
  // never read one file two ways.
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    load.refusal = buttons_refusal::bad_mode;
    return load;
  }

  // One byte more than a file may hold tells a file that is too long.
  std::size_t size = 0;
  while (size < text.bytes.size()) {
    const ssize_t got =
        read(file.get(), text.bytes.data() + size, text.bytes.size() - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      load.refusal = buttons_refusal::cannot_read;
      load.error = errno;
      return load;
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  // A write while the file was read may have given a part of it.
  struct stat after {};
  load.changed_while_read =
      fstat(file.get(), &after) != 0 || !(identity_of(after) == load.identity);
  if (size > buttons_file_limit) {
    load.refusal = buttons_refusal::too_long;
    return load;
  }
  text.size = size;
  load.reading = parse_buttons(text);
  if (load.reading.problem != buttons_problem::none) {
    load.refusal = buttons_refusal::bad_line;
  }
  return load;
}

std::string_view describe_refusal(const char* path, const buttons_load& load,
                                  buttons_message& message) {
  // The words are the file's: a control character in them would reach the
  // terminal or the log as it is, so it is shown as '?'.
  std::array<char, word_in_message> shown_word{};
  std::array<char, word_in_message> shown_value{};
  const auto shown = [](std::string_view text,
                        std::array<char, word_in_message>& into) {
    const int length = shown_length(text);
    for (int i = 0; i < length; ++i) {
      const auto byte =
          static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
      into[static_cast<std::size_t>(i)] =
          byte < 0x20 || byte == 0x7F ? '?' : static_cast<char>(byte);
    }
    return length;
  };
  const int word_length = shown(load.reading.word, shown_word);
  const int value_length = shown(load.reading.value, shown_value);
  const std::string_view word(shown_word.data(),
                              static_cast<std::size_t>(word_length));
  const std::string_view value(shown_value.data(),
                               static_cast<std::size_t>(value_length));
  const auto owner = static_cast<unsigned>(load.owner);
  const auto user = static_cast<unsigned>(geteuid());
  const auto mode = static_cast<unsigned>(load.mode & 07777);
  const auto line = load.reading.line;
  char* const out = message.data();
  const std::size_t room = message.size();
  int length = 0;
  switch (load.refusal) {
    case buttons_refusal::none:
      length = 0;
      break;
    case buttons_refusal::cannot_open:
    case buttons_refusal::cannot_read:
      if (load.error == EACCES) {
        // Who may not read it, and how that user may.
        user_text user_name{};
        const char* const name = name_of_user(user, false, user_name);
        length = std::snprintf(
            out, room,
            "%s: %s: kelvo runs as %s, who may not read it or a directory on "
            "its way; let %s read it (chmod a+r %s, or chgrp a group of %s's "
            "and chmod g+r)",
            path, std::strerror(load.error), name, name, path, name);
      } else {
        length =
            std::snprintf(out, room, "%s: %s", path, std::strerror(load.error));
      }
      break;
    case buttons_refusal::not_regular:
      length = std::snprintf(out, room, "%s: not a regular file", path);
      break;
    case buttons_refusal::bad_owner: {
      user_text owner_name{};
      user_text user_name{};
      // Refused for being this user's: the file of another kelvo, which
      // runs as another user (see load_buttons_file()).
      if (owner == user) {
        length = std::snprintf(
            out, room,
            "%s: refused: its owner (%s) is not root, and its own kelvo runs "
            "as another user, whom it could have run any command as; give "
            "it to root or to that user (chown)",
            path, name_of_user(owner, true, owner_name));
        break;
      }
      length = std::snprintf(
          out, room,
          "%s: refused: its owner (%s) is neither root nor the user kelvo "
          "runs as (%s), and could have kelvo run any command; give it to "
          "one of them (chown)",
          path, name_of_user(owner, true, owner_name),
          name_of_user(user, false, user_name));
      break;
    }
    case buttons_refusal::bad_mode:
      length = std::snprintf(
          out, room,
          "%s: refused: others than its owner may write it (mode %04o), and "
          "so have kelvo run any command; chmod go-w %s",
          path, mode, path);
      break;
    case buttons_refusal::too_long:
      length = std::snprintf(out, room,
                             "%s: longer than %zu bytes, the most kelvo reads",
                             path, buttons_file_limit);
      break;
    case buttons_refusal::bad_line:
      switch (load.reading.problem) {
        case buttons_problem::none:
          break;
        case buttons_problem::unknown_name:
          length = std::snprintf(
              out, room,
              "%s:%zu: '%.*s' is not menu, play, forward, backward, "
              "volume-up, volume-down, centre, nec-CODE (each also as "
              "NAME.held or NAME.repeat), key or hold-time",
              path, line, word_length, word.data());
          break;
        case buttons_problem::bad_remote:
          length = std::snprintf(
              out, room,
              "%s:%zu: '%.*s': a remote's own command is KEY.NAME, KEY its "
              "key from 1 to 255 in decimal, as a key line gives it "
              "(151.play)",
              path, line, word_length, word.data());
          break;
        case buttons_problem::too_many_remotes:
          length = std::snprintf(
              out, room,
              "%s:%zu: %.*s: more than %zu remotes have commands of their "
              "own, the most kelvo takes",
              path, line, word_length, word.data(),
              most_remotes_with_own_commands);
          break;
        case buttons_problem::bad_code:
          length = std::snprintf(
              out, room,
              "%s:%zu: '%.*s': nec- takes the code of another kind of "
              "remote, in hexadecimal as -v -v names it (nec-f9 for 26 7f 80 "
              "f9 6)",
              path, line, word_length, word.data());
          break;
        case buttons_problem::no_command:
          length = std::snprintf(out, room, "%s:%zu: %.*s has no command", path,
                                 line, word_length, word.data());
          break;
        case buttons_problem::given_twice:
          // A key line may come again with another key, not the same one.
          length = std::snprintf(
              out, room, "%s:%zu: %.*s%s%.*s was given before, on line %zu",
              path, line, word_length, word.data(),
              word == key_word ? " " : "",
              word == key_word ? value_length : 0, value.data(),
              load.reading.earlier_line);
          break;
        case buttons_problem::bad_repeat:
          length = std::snprintf(
              out, room,
              "%s:%zu: %.*s takes a number of repeats from 1 to %d, in "
              "decimal, not '%.*s'",
              path, line, word_length, word.data(), most_repeats_per_refire,
              value_length, value.data());
          break;
        case buttons_problem::bad_key: {
          key_hint_text hint{};
          static_cast<void>(hexadecimal_key_hint(load.reading.value, hint));
          length = std::snprintf(
              out, room,
              "%s:%zu: key takes a remote's key from 1 to 255, in decimal, "
              "not '%.*s'%s",
              path, line, value_length, value.data(), hint.data());
          break;
        }
        case buttons_problem::bad_hold_time:
          length = std::snprintf(
              out, room,
              "%s:%zu: hold-time takes milliseconds from %lld to %lld, in "
              "decimal, not '%.*s'",
              path, line, static_cast<long long>(shortest_hold_time.count()),
              static_cast<long long>(longest_hold_time.count()), value_length,
              value.data());
          break;
        case buttons_problem::line_too_long:
          length = std::snprintf(
              out, room, "%s:%zu: longer than %zu bytes, the most kelvo takes",
              path, line, buttons_line_limit);
          break;
        case buttons_problem::nul_byte:
          length =
              std::snprintf(out, room, "%s:%zu: holds a NUL byte", path, line);
          break;
      }
      break;
  }
  if (length <= 0) return {};
  return {out, std::min(static_cast<std::size_t>(length), room - 1)};
}

}  // namespace kelvo
