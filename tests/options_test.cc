/*
 * Tests how a command line becomes daemon options. A small helper builds an argv from a list of
 * words and runs it through read_options, and the tests check the resulting fields, the usage
 * errors and the rules for repeated options and operands. A second group covers the text of a key:
 * the byte it is taken as, and the warning given when the two differ. Text fields point into the
 * argument strings, so each helper object has to outlive the options read from it.
 */
#include "process/options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "remote/report.h"

namespace kelvo {
namespace {

// Keeps an argument vector alive for as long as the options point into it.
class command_line {
 public:
  explicit command_line(std::vector<std::string> words)
      : words_(std::move(words)) {
    // The program name goes in before any pointer is taken: inserting afterwards would move the
    // strings and leave the pointers dangling. For the same reason words_ must not change once the
    // constructor is done.
    words_.insert(words_.begin(), "kelvo");
    for (std::string& word : words_) pointers_.push_back(word.data());
    // argv ends with a null pointer, which argc does not count; read() therefore passes the size
    // of words_, not of pointers_.
    pointers_.push_back(nullptr);
  }
  // May be called more than once on one object, and each call has to parse from the first word
  // again, whatever an earlier call in the same process has read.
  option_reading read() {
    return read_options(static_cast<int>(words_.size()), pointers_.data());
  }

 private:
  std::vector<std::string> words_;
  // Points into words_, so a copy of the object would still refer to the strings of the one it was
  // copied from.
  std::vector<char*> pointers_;
};

// Turns a field into a std::string so that EXPECT_EQ compares characters rather than addresses,
// and so that an unset field fails a test with a readable value instead of building a string from
// null.
std::string text(const char* field) {
  return field == nullptr ? "(none)" : field;
}

TEST(options, each_option_sets_its_field) {
  command_line line({"-f", "/dev/uhid0", "-p", "/tmp/k.pid", "-v", "-d",
                     "-k", "150",        "-M", "menu",       "-P", "play",
                     "-F", "fwd",        "-B", "back",       "-U", "up",
                     "-D", "down",       "-C", "centre"});
  const option_reading reading = line.read();
  ASSERT_FALSE(reading.usage_error);
  const daemon_options& o = reading.options;
  EXPECT_EQ(text(o.device_path), "/dev/uhid0");
  EXPECT_EQ(text(o.pidfile_path), "/tmp/k.pid");
  EXPECT_TRUE(o.report.verbose);
  EXPECT_TRUE(o.foreground);
  EXPECT_EQ(o.report.pairing_key, 150);
  // A key other than 0 leaves pairing mode off.
  EXPECT_FALSE(o.report.pairing_mode);
  EXPECT_EQ(text(o.report.commands.at(button::menu, press_kind::plain)),
            "menu");
  EXPECT_EQ(text(o.report.commands.at(button::play, press_kind::plain)),
            "play");
  EXPECT_EQ(text(o.report.commands.at(button::forward, press_kind::plain)),
            "fwd");
  EXPECT_EQ(text(o.report.commands.at(button::backward, press_kind::plain)),
            "back");
  EXPECT_EQ(text(o.report.commands.at(button::volume_up, press_kind::plain)),
            "up");
  EXPECT_EQ(text(o.report.commands.at(button::volume_down, press_kind::plain)),
            "down");
  EXPECT_EQ(text(o.report.commands.at(button::centre, press_kind::plain)),
            "centre");
}

TEST(options, defaults_apply_to_what_is_not_given) {
  command_line line({"-f", "dev"});
  const option_reading reading = line.read();
  ASSERT_FALSE(reading.usage_error);
  const daemon_options& o = reading.options;
  EXPECT_EQ(text(o.pidfile_path), "/var/run/kelvo.pid");
  EXPECT_FALSE(o.foreground);
  EXPECT_FALSE(o.report.verbose);
  // The default key is 0 as well, so the key alone does not tell pairing mode: only an explicit -k
  // 0 sets the flag.
  EXPECT_FALSE(o.report.pairing_mode);
  EXPECT_EQ(o.report.pairing_key, 0);
  EXPECT_EQ(o.report.commands.at(button::play, press_kind::plain), nullptr);
  EXPECT_EQ(o.report.commands.at(button::centre, press_kind::plain), nullptr);
}

TEST(options, text_fields_are_the_argument_strings_themselves) {
  std::string device = "dev";
  std::vector<char*> argv = {const_cast<char*>("kelvo"),
                             const_cast<char*>("-f"), device.data(), nullptr};
  const option_reading reading = read_options(3, argv.data());
  // Both sides are char pointers, so this compares addresses: a copy with the same text would
  // fail.
  EXPECT_EQ(reading.options.device_path, device.data());
}

TEST(options, last_value_wins_and_flags_stay_on) {
  command_line line({"-f", "a", "-d", "-f", "b", "-P", "x", "-P", "y", "-d"});
  const option_reading reading = line.read();
  ASSERT_FALSE(reading.usage_error);
  EXPECT_EQ(text(reading.options.device_path), "b");
  EXPECT_EQ(
      text(reading.options.report.commands.at(button::play, press_kind::plain)),
      "y");
  EXPECT_TRUE(reading.options.foreground);
}

// Options after the first operand are not picked up, unlike with GNU getopt's default reordering:
// here -v and -P come after "extra" and set nothing.
TEST(options, parsing_stops_at_the_first_operand) {
  command_line line({"-f", "dev", "extra", "-v", "-P", "play"});
  const option_reading reading = line.read();
  ASSERT_FALSE(reading.usage_error);
  EXPECT_FALSE(reading.options.report.verbose);
  EXPECT_EQ(reading.options.report.commands.at(button::play, press_kind::plain),
            nullptr);

  command_line dashes({"-f", "dev", "--", "-v"});
  EXPECT_FALSE(dashes.read().options.report.verbose);
}

// The later -k 33 replaces the key but does not undo what -k 0 switched on, and foreground is on
// although -d was never given.
TEST(options, zero_key_turns_on_pairing_and_foreground_for_good) {
  command_line line({"-f", "dev", "-k", "0", "-k", "33"});
  const option_reading reading = line.read();
  ASSERT_FALSE(reading.usage_error);
  EXPECT_EQ(reading.options.report.pairing_key, 33);
  EXPECT_TRUE(reading.options.report.pairing_mode);
  EXPECT_TRUE(reading.options.foreground);
}

// Options without -f parse without a usage error, and the null path is how the caller can tell.
TEST(options, missing_device_is_left_to_the_caller) {
  command_line line({"-v", "-d"});
  const option_reading reading = line.read();
  EXPECT_FALSE(reading.usage_error);
  EXPECT_EQ(reading.options.device_path, nullptr);
}

struct usage_case {
  const char* name;
  std::vector<std::string> words;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const usage_case& c, std::ostream* out) { *out << c.name; }

class usage_errors : public testing::TestWithParam<usage_case> {};

TEST_P(usage_errors, are_reported) {
  command_line line(GetParam().words);
  EXPECT_TRUE(line.read().usage_error);
}

// An operand or "--" is an error here because it comes before any option has been read; after "-f
// dev" the same words merely end the parsing.
INSTANTIATE_TEST_SUITE_P(
    command_lines, usage_errors,
    testing::Values(usage_case{"no_arguments", {}},
                    usage_case{"operand_first", {"dev", "-f", "dev"}},
                    usage_case{"double_dash_first", {"--", "-f", "dev"}},
                    usage_case{"unknown_letter", {"-f", "dev", "-x"}},
                    usage_case{"unknown_letter_in_a_group",
                               {"-vq", "-f", "dev"}},
                    usage_case{"question_mark", {"-f", "dev", "-?"}},
                    usage_case{"missing_argument", {"-f"}},
                    usage_case{"missing_key", {"-f", "dev", "-k"}}),
    [](const testing::TestParamInfo<usage_case>& case_info) {
      // The names become part of the test names, so they must be unique and hold only letters,
      // digits and underscores.
      return std::string(case_info.param.name);
    });

struct key_case {
  const char* text;
  int key;
};

void PrintTo(const key_case& c, std::ostream* out) { *out << c.text; }

class key_arguments : public testing::TestWithParam<key_case> {};

TEST_P(key_arguments, give_the_low_byte_of_the_number) {
  EXPECT_EQ(parse_key_argument(GetParam().text), GetParam().key);
}

// The number is read as atoi would read it, then cut to its low byte: 257 is 256 + 1 and gives 1,
// -1 gives 255, and "0x10" stops at the x and gives 0. Saturation shows in the low byte too: the
// largest 64-bit value ends in 0xff, hence 255, and the smallest ends in 0x00, hence 0. The last
// case is 2^64 + 1, which would give 1 if it wrapped.
INSTANTIATE_TEST_SUITE_P(
    atoi_rules, key_arguments,
    testing::Values(key_case{"0", 0}, key_case{"abc", 0}, key_case{"0x10", 0},
                    key_case{"256", 0}, key_case{"", 0}, key_case{"-", 0},
                    key_case{"1", 1}, key_case{"255", 255}, key_case{"257", 1},
                    key_case{"-1", 255}, key_case{"-255", 1},
                    key_case{"-256", 0}, key_case{" \t\n12", 12},
                    key_case{"+77", 77}, key_case{"12abc", 12},
                    key_case{"1 2", 1}, key_case{"- 5", 0},
                    key_case{"2147483647", 255}, key_case{"4294967297", 1},
                    // Beyond the 64-bit range the value saturates.
                    key_case{"9223372036854775807", 255},
                    key_case{"99999999999999999999999999", 255},
                    key_case{"-9223372036854775808", 0},
                    key_case{"-99999999999999999999999999", 0},
                    // Regression: a 20-digit magnitude wrapped around the
                    // 64-bit accumulator instead of saturating.
                    key_case{"40000000000486841485", 255},
                    key_case{"-40000000000486841485", 0},
                    key_case{"18446744073709551617", 255}));

// The samples stay within the range of int, since atoi is undefined beyond it. "08" checks that a
// leading zero does not mean octal.
TEST(key_arguments, agree_with_atoi_wherever_atoi_is_defined) {
  const char* samples[] = {"0",           "7",          "-7",     " 300",
                           "+1000",       "65535",      "-65536", "123456789",
                           "-2147483648", "2147483647", "\v42z",  "08",
                           "-0"};
  for (const char* sample : samples) {
    EXPECT_EQ(parse_key_argument(sample),
              static_cast<std::uint8_t>(std::atoi(sample)))
        << sample;
  }
}

// A -k whose text is not the number that kelvo takes is said; its own
// number, in decimal, is not.
TEST(key_arguments, whose_text_is_not_the_key_taken_are_said) {
  constexpr const char* decimal = "a key is a number from 1 to 255, in decimal";
  // An empty second string means that no warning is expected. 300 is 256 + 44, so key 44 is taken,
  // and -106 + 256 is 150. The hint in brackets appears only where the hexadecimal reading gives a
  // usable key, so "0x0" has none.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"150", ""},
      {"0150", ""},
      {"0", ""},
      {"00", ""},
      {"255", ""},
      {"300", std::string("-k 300 is taken as key 44: ") + decimal},
      {"0x96", std::string("-k 0x96 is taken as 0, pairing mode: ") + decimal +
                   " (0x96 is 150)"},
      {"abc", std::string("-k abc is taken as 0, pairing mode: ") + decimal},
      {"256", std::string("-k 256 is taken as 0, pairing mode: ") + decimal},
      {"-106", std::string("-k -106 is taken as key 150: ") + decimal},
      // A text that would not show as it is is quoted.
      {" 150", std::string("-k ' 150' is taken as key 150: ") + decimal},
      {"", std::string("-k '' is taken as 0, pairing mode: ") + decimal},
      {"0X0a", std::string("-k 0X0a is taken as 0, pairing mode: ") + decimal +
                   " (0X0a is 10)"},
      {"0x0", std::string("-k 0x0 is taken as 0, pairing mode: ") + decimal},
      {"1e3", std::string("-k 1e3 is taken as key 1: ") + decimal},
  };
  // The key passed in is the one the parser really took from the same text, so the warning and the
  // parser are checked against each other. Inside the loop, text is the case's string and hides
  // the helper function of that name.
  for (const auto& [text, said] : cases) {
    key_warning_text buffer{};
    EXPECT_EQ(std::string(misread_key_warning(
                  text.c_str(), parse_key_argument(text.c_str()), buffer)),
              said)
        << text;
  }
  // -v given twice says what kelvo made of each report.
  command_line once({"-v", "-f", "dev"});
  command_line twice({"-v", "-f", "dev", "-v"});
  EXPECT_FALSE(once.read().options.report.explain);
  EXPECT_TRUE(twice.read().options.report.explain);
  EXPECT_TRUE(twice.read().options.report.verbose);
}

// Each button letter is tried on its own, so any() has to look at all seven; -k 0 is there to show
// that pairing mode does not discard the command.
TEST(options, any_button_command_counts_as_having_commands) {
  EXPECT_FALSE(daemon_options{}.report.commands.any());
  for (const char* option : {"-M", "-P", "-F", "-B", "-U", "-D", "-C"}) {
    command_line line({"-f", "dev", "-v", "-k", "0", option, "true"});
    EXPECT_TRUE(line.read().options.report.commands.any()) << option;
  }
}

}  // namespace
}  // namespace kelvo
