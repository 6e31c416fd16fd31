// Feeds arbitrary bytes through parse_buttons() as a buttons file and checks
// what must hold for every file: a problem names a line of the file, and
// every command it gives is the rest of one line of it, unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "process/buttons_file.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size > kelvo::buttons_file_limit) return 0;
  static kelvo::buttons_text text;
  text = kelvo::buttons_text{};
  std::memcpy(text.bytes.data(), data, size);
  text.size = size;
  const std::string_view original(reinterpret_cast<const char*>(data), size);

  const kelvo::buttons_reading reading = kelvo::parse_buttons(text);
  if (reading.problem != kelvo::buttons_problem::none) {
    check(reading.line >= 1);
    check(reading.line <= static_cast<std::size_t>(std::count(
                              original.begin(), original.end(), '\n')) +
                              1);
    for (const std::string_view view : {reading.word, reading.value}) {
      check(view.empty() ||
            (view.data() >= text.bytes.data() &&
             view.data() + view.size() <= text.bytes.data() + size));
    }
    return 0;
  }
  check(reading.line == 0);
  check(!reading.keys.has(0));
  for (const std::uint8_t repeats : reading.repeat_every) {
    check(repeats <= kelvo::most_repeats_per_refire);
  }
  check(reading.hold_time.count() == 0 ||
        (reading.hold_time >= kelvo::shortest_hold_time &&
         reading.hold_time <= kelvo::longest_hold_time));
  for (const kelvo::button_entry* entry : kelvo::every_button) {
    for (const kelvo::press_kind kind :
         {kelvo::press_kind::plain, kelvo::press_kind::held}) {
      const char* command = reading.commands.at(entry->which, kind);
      if (command == nullptr) continue;
      check(command > text.bytes.data() && command < text.bytes.data() + size);
      const std::size_t at =
          static_cast<std::size_t>(command - text.bytes.data());
      const std::size_t length = std::strlen(command);
      check(length > 0 && length <= kelvo::buttons_line_limit);
      // The command as the file has it, up to the end of its line.
      check(original.substr(at, length) == std::string_view(command, length));
      // It ends with its line: at a newline, at a carriage return before
      // one, or at the end of the text.
      const std::string_view after = original.substr(at + length);
      check(after.empty() || after[0] == '\n' || after == "\r" ||
            after.substr(0, 2) == "\r\n");
      check(command[0] != ' ' && command[0] != '\t');
    }
  }
  return 0;
}
