// What kelvo -t prints, line by line.
#include "process/configuration.h"

#include <algorithm>
#include <cstdio>

namespace kelvo {
namespace {

// The names are padded to this width, the longest ("volume-down.held") and
// a blank.
constexpr std::size_t name_width = 18;

// Pads the joined name and suffix to `name_width`: "play" has 4 characters and gets 14 blanks,
// while "volume-down.repeat" fills all 18 and still gets one. The inner min() sees to that one
// blank, and keeps the unsigned subtraction from wrapping round for a longer name.
std::string_view line_of(std::string_view name, std::string_view suffix,
                         std::string_view value, configuration_text& buffer) {
  const int length = std::snprintf(
      buffer.data(), buffer.size(), "%.*s%.*s%*s%.*s\n",
      static_cast<int>(name.size()), name.data(),
      static_cast<int>(suffix.size()), suffix.data(),
      static_cast<int>(name_width -
                       std::min(name_width - 1, name.size() + suffix.size())),
      "", static_cast<int>(value.size()), value.data());
  if (length <= 0) return {};
  // snprintf() returns the length the whole line would have had, so for a cut line the view stops
  // before the NUL. Such a line has lost its newline.
  return {buffer.data(),
          std::min(static_cast<std::size_t>(length), buffer.size() - 1)};
}

}  // namespace

std::string_view configuration_line(const report_settings& settings,
                                    std::string_view aside, std::size_t index,
                                    configuration_text& buffer) {
  const command_table& commands = settings.commands;
  // Each button's own line, then its held one where it has a held command.
  for (const button_entry* entry : every_button) {
    const button which = entry->which;
    if (index == 0) {
      const char* command = commands.at(which, press_kind::plain);
      std::string_view shown = command != nullptr ? command : "(nothing)";
      if (which == button::centre && !commands.has_any(button::centre)) {
        shown = "(as play)";
      }
      return line_of(entry->word, "", shown, buffer);
    }
    // `index` counts down over the lines that exist, so a button without a held command or a
    // repeat uses up no number. If the first button has a plain and a held line alone, index 2
    // drops to 1 and then 0 here, and so names the second button's plain line.
    --index;
    const char* held = commands.at(which, press_kind::held);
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
        return line_of(
            entry->word, ".repeat",
            {number.data(), static_cast<std::size_t>(std::max(length, 0))},
            buffer);
      }
      --index;
    }
  }
  std::array<char, 32> number{};
  if (index == 0) {
    // Every key, in order, as the buttons file gives them: at most 255 of
    // at most three digits and a blank each.
    std::array<char, std::size_t{4} * 256> keys{};
    std::string_view shown = "(any remote)";
    if (settings.pairing_mode) {
      shown = "(pairing mode)";
    } else if (!settings.keys.empty()) {
      std::size_t length = 0;
      // 0 is no key, so it serves both to start the walk and to end it.
      for (std::uint8_t key = settings.keys.next(0); key != 0;
           key = settings.keys.next(key)) {
        const int written =
            std::snprintf(keys.data() + length, keys.size() - length, "%s%u",
                          length == 0 ? "" : " ", unsigned{key});
        if (written > 0) length += static_cast<std::size_t>(written);
      }
      shown = {keys.data(), std::min(length, keys.size() - 1)};
    }
    // `shown` may point into the local `keys`; line_of() copies it into the caller's buffer before
    // that goes away.
    return line_of("key", "", shown, buffer);
  }
  // Past the buttons, what is left of `index` counts the closing lines: 0 the key, 1 the hold
  // time, 2 the aside. Anything higher gives the empty view that ends the listing.
  if (index == 1) {
    const int length =
        std::snprintf(number.data(), number.size(), "%lld",
                      static_cast<long long>(settings.hold_time.count()));
    return line_of(
        "hold-time", "",
        {number.data(), static_cast<std::size_t>(std::max(length, 0))}, buffer);
  }
  if (index == 2 && !aside.empty()) return line_of("aside", "", aside, buffer);
  return {};
}

}  // namespace kelvo
