// The remote's buttons, the codes that select them, and the one table of
// commands that says what each press runs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelvo {

enum class button : std::uint8_t {
  menu,
  play,
  forward,
  backward,
  volume_up,
  volume_down,
  centre,
};

inline constexpr std::size_t button_count = 7;

// A press of a button runs its own command; a button that has a held
// command as well runs that one instead when it is held past the hold time.
enum class press_kind : std::uint8_t { plain, held };

inline constexpr std::size_t press_kind_count = 2;

struct button_entry {
  std::uint8_t first_code;  // the button's codes are first_code and the next
  button which;
  std::string_view name;
  std::string_view word;  // the button's name in a buttons file
};

inline constexpr std::array<button_entry, 6> button_table{{
    {0x02, button::menu, "menu", "menu"},
    {0x04, button::play, "play", "play"},
    {0x06, button::forward, "forward", "forward"},
    {0x08, button::backward, "backward", "backward"},
    {0x0A, button::volume_up, "volume up", "volume-up"},
    {0x0C, button::volume_down, "volume down", "volume-down"},
}};

// The aluminium remote sends its centre button as two fresh reports: a
// first frame with 0x5C/0x5D, then the play code. Its play/pause button
// sends 0x5E/0x5F first, which selects nothing, so the play code after it
// is play.
inline constexpr std::uint8_t centre_first_frame = 0x5C;
inline constexpr std::uint8_t play_pause_first_frame = 0x5E;
inline constexpr std::uint8_t centre_second_frame = 0x04;  // the play code

// The centre has no code of its own in the table: it is the play code right
// after a first frame of centre_first_frame.
inline constexpr button_entry centre_entry{centre_first_frame, button::centre,
                                           "centre", "centre"};

// Every button that a command can be given for, in the order of `button`.
inline constexpr std::array<const button_entry*, button_count> every_button{
    &button_table[0], &button_table[1], &button_table[2], &button_table[3],
    &button_table[4], &button_table[5], &centre_entry};

constexpr const button_entry& entry_of(button which) {
  return *every_button[static_cast<std::size_t>(which)];
}

constexpr bool in_pair(std::uint8_t code, std::uint8_t first_code) {
  return code == first_code || code == first_code + 1;
}

// The table's pairs of codes follow one another from its first.
constexpr bool pairs_follow_one_another() {
  for (std::size_t i = 0; i < button_table.size(); ++i) {
    if (button_table[i].first_code != button_table[0].first_code + 2 * i) {
      return false;
    }
  }
  return true;
}
static_assert(pairs_follow_one_another());

// The entry whose pair of codes holds `code`, or nullptr. Asked at every
// report, so found by arithmetic rather than by a search of the table.
constexpr const button_entry* find_button(std::uint8_t code) {
  const unsigned first = button_table[0].first_code;
  if (code < first || code >= first + 2 * button_table.size()) return nullptr;
  return &button_table[(code - first) / 2];
}

// The codes of another kind of remote (an NEC remote's commands, 0 to 255),
// each of which can be given commands as a button can.
inline constexpr std::size_t code_count = 256;

// How many Apple remotes, by their keys, can have commands of their own
// beside the commands for every remote: a household's few, a learning
// remote that sends several keys.
inline constexpr std::size_t most_remotes_with_own_commands = 16;

using button_commands = std::array<const char*, press_kind_count>;

// One remote's own commands and repeats (0 where it has none of its own).
struct own_commands {
  std::uint8_t key = 0;  // 0 while unused
  std::array<button_commands, button_count> slots{};
  std::array<std::uint8_t, button_count> repeat_every{};
};

// The shell command of every button, for a plain press and for a hold,
// for every remote and for some remotes by their keys, and of every code
// of another kind of remote; nullptr where none was given. The texts belong
// to whoever filled the table in (the command line's arguments, a buttons
// file's text).
class command_table {
 public:
  // The commands for every remote.
  const char*& at(button which, press_kind kind) {
    return slots_[static_cast<std::size_t>(which)]
                 [static_cast<std::size_t>(kind)];
  }
  const char* at(button which, press_kind kind) const {
    return slots_[static_cast<std::size_t>(which)]
                 [static_cast<std::size_t>(kind)];
  }

  // The command that `which` pressed as `kind` runs on the remote with
  // `key`: that remote's own where it has one, else every remote's. What
  // runs for a button is asked here.
  const char* for_remote(button which, press_kind kind,
                         std::uint8_t key) const {
    if (const own_commands* own = own_of(key)) {
      const char* command = own->slots[static_cast<std::size_t>(which)]
                                      [static_cast<std::size_t>(kind)];
      if (command != nullptr) return command;
    }
    return at(which, kind);
  }

  // Whether `which` has a command of either kind on the remote `key`.
  bool has_any_for(button which, std::uint8_t key) const {
    return for_remote(which, press_kind::plain, key) != nullptr ||
           for_remote(which, press_kind::held, key) != nullptr;
  }

  // The remote `key`'s own commands, or nullptr where it has none.
  const own_commands* own_of(std::uint8_t key) const {
    if (key == 0) return nullptr;
    for (const own_commands& own : own_) {
      if (own.key == key) return &own;
    }
    return nullptr;
  }

  // The same, made where it has none yet; nullptr where the table has no
  // room for another remote.
  own_commands* make_own(std::uint8_t key) {
    if (key == 0) return nullptr;
    for (own_commands& own : own_) {
      if (own.key == key) return &own;
    }
    for (own_commands& own : own_) {
      if (own.key == 0) {
        own.key = key;
        return &own;
      }
    }
    return nullptr;
  }

  // The remotes with commands of their own, unused slots among them (key 0).
  const std::array<own_commands, most_remotes_with_own_commands>& owns() const {
    return own_;
  }

  // The command of another kind of remote's `code`.
  const char*& for_code(std::uint8_t code, press_kind kind) {
    return codes_[code][static_cast<std::size_t>(kind)];
  }
  const char* for_code(std::uint8_t code, press_kind kind) const {
    return codes_[code][static_cast<std::size_t>(kind)];
  }

  // Whether `which` has a command of either kind.
  bool has_any(button which) const {
    return at(which, press_kind::plain) != nullptr ||
           at(which, press_kind::held) != nullptr;
  }
  bool code_has_any(std::uint8_t code) const {
    return for_code(code, press_kind::plain) != nullptr ||
           for_code(code, press_kind::held) != nullptr;
  }

  // Whether any button or code has a held command: only then does a press
  // need to know when its reports came.
  bool any_held() const { return any_of_kind(press_kind::held); }

  // Whether any button or code has a command: only then does kelvo take the
  // receiver's presses from the desktop.
  bool any() const {
    return any_of_kind(press_kind::plain) || any_of_kind(press_kind::held);
  }

  // Every slot that `over` fills for every remote wins over this table's,
  // each remote's own among them.
  void merge_over(const command_table& over) {
    for (std::size_t b = 0; b < button_count; ++b) {
      for (std::size_t k = 0; k < press_kind_count; ++k) {
        if (over.slots_[b][k] == nullptr) continue;
        slots_[b][k] = over.slots_[b][k];
        for (own_commands& own : own_) own.slots[b][k] = nullptr;
      }
    }
    for (std::size_t c = 0; c < code_count; ++c) {
      for (std::size_t k = 0; k < press_kind_count; ++k) {
        if (over.codes_[c][k] != nullptr) codes_[c][k] = over.codes_[c][k];
      }
    }
  }

 private:
  bool any_of_kind(press_kind kind) const {
    const auto k = static_cast<std::size_t>(kind);
    const auto in = [k](const auto& slots) {
      for (const button_commands& slot : slots) {
        if (slot[k] != nullptr) return true;
      }
      return false;
    };
    if (in(slots_) || in(codes_)) return true;
    for (const own_commands& own : own_) {
      if (own.key != 0 && in(own.slots)) return true;
    }
    return false;
  }

  std::array<button_commands, button_count> slots_{};
  std::array<button_commands, code_count> codes_{};
  std::array<own_commands, most_remotes_with_own_commands> own_{};
};

}  // namespace kelvo
