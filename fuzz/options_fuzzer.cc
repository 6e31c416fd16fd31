// Feeds arbitrary argument vectors to the option reader. Input: the
// arguments, separated by NUL bytes.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "process/options.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr std::size_t max_words = 32;

// Text fields must point into the argument strings (or be the default).
bool points_into(const char* field, const std::vector<char*>& words,
                 const std::vector<std::size_t>& lengths) {
  if (field == nullptr) return true;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (field >= words[i] && field <= words[i] + lengths[i]) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  static char program[] = "kelvo";
  std::vector<char*> words{program};
  std::vector<std::size_t> lengths{5};
  for (std::size_t at = 0; at < size && words.size() < max_words;) {
    char* word = text.data() + at;
    const std::size_t length = std::strlen(word);
    words.push_back(word);
    lengths.push_back(length);
    at += length + 1;

    // The key must follow strtoll's reading of the text, saturation included.
    errno = 0;
    const long long value = std::strtoll(word, nullptr, 10);
    check(kelvo::parse_key_argument(word) == static_cast<std::uint8_t>(value));
  }
  std::vector<char*> argv = words;
  argv.push_back(nullptr);

  opterr = 0;  // getopt's diagnostics would only slow the run down
  const kelvo::option_reading reading =
      kelvo::read_options(static_cast<int>(words.size()), argv.data());
  if (words.size() == 1) check(reading.usage_error);
  if (reading.usage_error) return 0;

  const kelvo::daemon_options& o = reading.options;
  if (o.report.pairing_mode) check(o.foreground);
  check(std::strcmp(o.pidfile_path, "/var/run/kelvo.pid") == 0 ||
        points_into(o.pidfile_path, words, lengths));
  check(points_into(o.device_path, words, lengths));
  for (const kelvo::button_entry* entry : kelvo::every_button) {
    // The command line gives no held commands.
    check(o.report.commands.at(entry->which, kelvo::press_kind::held) ==
          nullptr);
    check(points_into(
        o.report.commands.at(entry->which, kelvo::press_kind::plain), words,
        lengths));
  }
  return 0;
}
