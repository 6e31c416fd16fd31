// What kelvo -t prints, line by line.
#include "process/configuration.h"

#include <algorithm>
#include <cstdio>

#include "platform/say.h"

namespace kelvo {
namespace {

// The names are padded to this width: the longest ("volume-down.repeat")
// and two blanks.
constexpr std::size_t name_width = 20;

// Pads by printing an empty string in a field as wide as the blanks needed. "play.held" has 9
// characters and gets 11 blanks, so values line up at column 20. The lengths go with each text, so
// none of the views has to end in a null character.
std::string_view line_of(std::string_view name, std::string_view suffix,
                         std::string_view value, configuration_text& buffer) {
  // The inner min() keeps at least one blank after a long name: "151.volume-down.repeat" has 22
  // characters and gets 20 - 19 = 1. Without it the unsigned subtraction would wrap round for
  // names past 20.
  const int length = std::snprintf(
      buffer.data(), buffer.size(), "%.*s%.*s%*s%.*s\n",
      static_cast<int>(name.size()), name.data(),
      static_cast<int>(suffix.size()), suffix.data(),
      static_cast<int>(name_width -
                       std::min(name_width - 1, name.size() + suffix.size())),
      "", static_cast<int>(value.size()), value.data());
  return platform::printed(buffer, length);
}

// `keys` in order, blank between them, into `text`.
template <std::size_t size>
std::string_view keys_of(const key_set& keys, std::array<char, size>& text) {
  std::size_t length = 0;
  // Key 0 stands for both "start" and "no more", so it can never be listed itself.
  for (std::uint8_t key = keys.next(0); key != 0; key = keys.next(key)) {
    // Each number goes where the last one ended, over its null character. The room left is worked
    // out from `length`, so `text` must hold the whole list: keys 1 to 255 take 657 digits and 254
    // blanks, 911 characters, and the callers' arrays have 1024.
    const int written =
        std::snprintf(text.data() + length, text.size() - length, "%s%u",
                      length == 0 ? "" : " ", unsigned{key});
    if (written > 0) length += static_cast<std::size_t>(written);
  }
  // The last place in `text` belongs to the null character, so the view never reaches past size -
  // 1. An empty set gives an empty view.
  return {text.data(), std::min(length, text.size() - 1)};
}

// "nec-f9"
using code_word = std::array<char, 8>;
// Always two hex digits: code 5 gives "nec-05", six characters and the null. The result lies in
// `text`, which must live as long as it is used.
std::string_view word_of_code(std::uint8_t code, code_word& text) {
  return platform::printed(text, std::snprintf(text.data(), text.size(),
                                               "nec-%02x", unsigned{code}));
}

// `text` has room for seven digits and the null, and like word_of_code() the result points into
// it.
std::string_view number_text(unsigned value, std::array<char, 8>& text) {
  return platform::printed(
      text, std::snprintf(text.data(), text.size(), "%u", value));
}

}  // namespace

// Nothing is remembered between calls: each one walks the lines from the first and counts `index`
// down past those that exist, returning the one where it reaches 0. With no held command or
// repeats for menu and a held one for play, index 2 passes "menu" and "play" and gives
// "play.held". So a line must be counted under exactly the condition under which it is printed, or
// later lines are skipped or given twice. Each call writes over `buffer`.
std::string_view configuration_line(const report_settings& settings,
                                    const key_set& file_keys,
                                    std::string_view aside, std::size_t index,
                                    configuration_text& buffer) {
  const command_table& commands = settings.commands;
  // Each button's own line, then its held one where it has a held command.
  for (const button_entry* entry : every_button) {
    const button which = entry->which;
    // This line exists for every button, command or not, so it is counted without a condition.
    if (index == 0) {
      const char* command = commands.at(which, press_kind::plain);
      std::string_view shown = command != nullptr ? command : "(nothing)";
      // A centre for which has_any() holds but which has no plain command keeps "(nothing)".
      if (which == button::centre && !commands.has_any(button::centre)) {
        shown = "(as play)";
      }
      return line_of(entry->word, "", shown, buffer);
    }
    --index;
    const char* held = commands.at(which, press_kind::held);
    // A missing held command takes no index, so the next line moves up into its place.
    if (held != nullptr) {
      if (index == 0) return line_of(entry->word, ".held", held, buffer);
      --index;
    }
    const unsigned repeats =
        settings.repeat_every[static_cast<std::size_t>(which)];
    if (repeats != 0) {
      if (index == 0) {
        std::array<char, 8> number{};
        const int length =
            std::snprintf(number.data(), number.size(), "%u", repeats);
        // snprintf() reports an error as a negative number, which would turn into a huge size;
        // max() makes it an empty value instead.
        return line_of(
            entry->word, ".repeat",
            {number.data(), static_cast<std::size_t>(std::max(length, 0))},
            buffer);
      }
      --index;
    }
  }
  // Then the remotes with commands of their own, in the order of their
  // keys: each of their buttons' own lines, where they have them.
  for (unsigned k = 1; k < 256; ++k) {
    // `k` is wider than a key so that the loop can end: an 8-bit counter would go from 255 back to
    // 0. It starts at 1, as key 0 names no remote.
    const own_commands* own = commands.own_of(static_cast<std::uint8_t>(k));
    if (own == nullptr) continue;
    for (const button_entry* entry : every_button) {
      const auto b = static_cast<std::size_t>(entry->which);
      std::array<char, 32> name_text{};
      const std::string_view name = platform::printed(
          name_text,
          std::snprintf(name_text.data(), name_text.size(), "%u.%.*s", k,
                        static_cast<int>(entry->word.size()),
                        entry->word.data()));
      // Plain comes before held, as in the shared buttons above. Unlike there, a missing plain
      // command has no "(nothing)" line, so 151.play.held may stand alone.
      for (const press_kind kind : {press_kind::plain, press_kind::held}) {
        const char* command = own->slots[b][static_cast<std::size_t>(kind)];
        if (command == nullptr) continue;
        if (index == 0) {
          return line_of(name, kind == press_kind::held ? ".held" : "", command,
                         buffer);
        }
        --index;
      }
      // Repeats are listed even where the remote has no command of its own for the button;
      // configuration_note() looks into whether they can act.
      if (own->repeat_every[b] != 0) {
        std::array<char, 8> number{};
        if (index == 0) {
          return line_of(name, ".repeat",
                         number_text(own->repeat_every[b], number), buffer);
        }
        --index;
      }
    }
  }
  // Then each code of another kind of remote that the file names: its own
  // line, its held one and its repeats, where it has them.
  for (unsigned c = 0; c < code_count; ++c) {
    const auto code = static_cast<std::uint8_t>(c);
    const char* plain = commands.for_code(code, press_kind::plain);
    const char* held = commands.for_code(code, press_kind::held);
    const unsigned repeats = settings.code_repeat_every[code];
    // A code with none of the three takes no line and no index. With any of them it has its own
    // line first, so a code with only a held command gives "(nothing)" and then its ".held" line,
    // two indexes in all.
    if (plain == nullptr && held == nullptr && repeats == 0) continue;
    code_word word{};
    const std::string_view name = word_of_code(code, word);
    if (index == 0) {
      return line_of(name, "", plain != nullptr ? plain : "(nothing)", buffer);
    }
    --index;
    if (held != nullptr) {
      if (index == 0) return line_of(name, ".held", held, buffer);
      --index;
    }
    if (repeats != 0) {
      std::array<char, 8> number{};
      if (index == 0) {
        return line_of(name, ".repeat", number_text(repeats, number), buffer);
      }
      --index;
    }
  }
  std::array<char, 32> number{};
  // What is left of `index` now counts within the closing lines: 0 is the key, 1 the hold time, 2
  // the aside. After ten earlier lines, index 11 arrives here as 1.
  if (index == 0) {
    // Every key, in order, as the buttons file gives them: at most 255 of
    // at most three digits and a blank each. Where -k wins over the file's
    // keys, the line says so.
    std::array<char, std::size_t{4} * 256> keys{};
    std::array<char, std::size_t{4} * 256> overridden{};
    std::array<char, std::size_t{4} * 256 + 64> shown_text{};
    std::string_view shown = "(any remote)";
    // Pairing mode is tested first, so it hides any keys in the settings. An empty set means that
    // every remote is taken.
    if (settings.pairing_mode) {
      shown = "(pairing mode)";
    } else if (!settings.keys.empty()) {
      shown = keys_of(settings.keys, keys);
    }
    const bool given_by_k = settings.pairing_mode || settings.pairing_key != 0;
    // With 150 in the settings from -k and 12 and 13 in the file, the value reads "150 (-k, over
    // the file's 12 13)". It is built in a third array because `shown` may still point into
    // `keys`, and snprintf() must not write over what it reads.
    if (given_by_k && !file_keys.empty()) {
      const std::string_view file_shown = keys_of(file_keys, overridden);
      const int length = std::snprintf(
          shown_text.data(), shown_text.size(),
          "%.*s (-k, over the file's %.*s)", static_cast<int>(shown.size()),
          shown.data(), static_cast<int>(file_shown.size()), file_shown.data());
      shown = platform::printed(shown_text, length);
    }
    return line_of("key", "", shown, buffer);
  }
  if (index == 1) {
    const int length =
        std::snprintf(number.data(), number.size(), "%lld",
                      static_cast<long long>(settings.hold_time.count()));
    return line_of(
        "hold-time", "",
        {number.data(), static_cast<std::size_t>(std::max(length, 0))}, buffer);
  }
  // Without an aside, index 2 already gets the empty view that tells the caller to stop.
  if (index == 2 && !aside.empty()) return line_of("aside", "", aside, buffer);
  return {};
}

// Counts `index` down as configuration_line() does, but only past entries that earn a note;
// repeats that work are passed over uncounted. The order is the shared buttons, remotes' own
// repeats, remotes not taken, then codes.
std::string_view configuration_note(const report_settings& settings,
                                    std::size_t index,
                                    configuration_text& buffer) {
  for (const button_entry* entry : every_button) {
    const auto which = static_cast<std::size_t>(entry->which);
    const unsigned repeats = settings.repeat_every[which];
    if (repeats == 0) continue;
    const char* why = nullptr;
    // The held command is tested first, so a button with a held command and no plain one gets the
    // first reason. With a plain command alone `why` stays null and there is no note.
    if (settings.commands.at(entry->which, press_kind::held) != nullptr) {
      why = "has a held command, whose repeats count towards its hold";
    } else if (settings.commands.at(entry->which, press_kind::plain) ==
               nullptr) {
      why = "has no command of its own to fire again";
    }
    if (why == nullptr) continue;
    if (index > 0) {
      --index;
      continue;
    }
    return platform::printed(
        buffer,
        std::snprintf(buffer.data(), buffer.size(),
                      "%.*s.repeat %u does nothing: %.*s %s",
                      static_cast<int>(entry->word.size()), entry->word.data(),
                      repeats, static_cast<int>(entry->word.size()),
                      entry->word.data(), why));
  }
  // A remote's own repeats, as every remote's above.
  for (const own_commands& own : settings.commands.owns()) {
    if (own.key == 0) continue;
    for (const button_entry* entry : every_button) {
      const unsigned repeats =
          own.repeat_every[static_cast<std::size_t>(entry->which)];
      if (repeats == 0) continue;
      const char* why = nullptr;
      // Asks for the command looked up for this key rather than reading own.slots, since the
      // repeats depend on what a press on that remote would run.
      if (settings.commands.for_remote(entry->which, press_kind::held,
                                       own.key) != nullptr) {
        why = "has a held command, whose repeats count towards its hold";
      } else if (settings.commands.for_remote(entry->which, press_kind::plain,
                                              own.key) == nullptr) {
        why = "has no command of its own to fire again";
      }
      if (why == nullptr) continue;
      if (index > 0) {
        --index;
        continue;
      }
      const auto length = static_cast<int>(entry->word.size());
      return platform::printed(
          buffer,
          std::snprintf(buffer.data(), buffer.size(),
                        "%u.%.*s.repeat %u does nothing: %.*s on the "
                        "remote with key %u %s",
                        unsigned{own.key}, length, entry->word.data(), repeats,
                        length, entry->word.data(), unsigned{own.key}, why));
    }
  }
  // A remote's own commands act only where kelvo takes that remote.
  for (unsigned k = 1; k < 256; ++k) {
    const auto key = static_cast<std::uint8_t>(k);
    // An empty key set takes any remote, so nothing is noted then. With only key 150 taken,
    // commands for 151 give one note, however many there are.
    if (settings.commands.own_of(key) == nullptr || settings.keys.empty() ||
        settings.keys.has(key)) {
      continue;
    }
    if (index > 0) {
      --index;
      continue;
    }
    return platform::printed(
        buffer, std::snprintf(buffer.data(), buffer.size(),
                              "the commands of the remote with key %u do "
                              "nothing: this kelvo takes no remote with key %u",
                              k, k));
  }
  // The same two reasons for codes, looked up by code alone, as no button or remote key is
  // involved.
  for (unsigned c = 0; c < code_count; ++c) {
    const auto code = static_cast<std::uint8_t>(c);
    const unsigned repeats = settings.code_repeat_every[code];
    if (repeats == 0) continue;
    const char* why = nullptr;
    if (settings.commands.for_code(code, press_kind::held) != nullptr) {
      why = "has a held command, whose repeats count towards its hold";
    } else if (settings.commands.for_code(code, press_kind::plain) == nullptr) {
      why = "has no command of its own to fire again";
    }
    if (why == nullptr) continue;
    if (index > 0) {
      --index;
      continue;
    }
    code_word word{};
    const std::string_view name = word_of_code(code, word);
    return platform::printed(
        buffer,
        std::snprintf(buffer.data(), buffer.size(),
                      "%.*s.repeat %u does nothing: %.*s %s",
                      static_cast<int>(name.size()), name.data(), repeats,
                      static_cast<int>(name.size()), name.data(), why));
  }
  return {};
}

}  // namespace kelvo
