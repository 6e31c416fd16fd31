/*
 * Checks how a buttons file is turned into commands, remote keys, repeat counts and a hold time,
 * and how a faulty file is refused. The table-driven tests parse text held in memory and flatten
 * the reading into maps keyed by the file's own names, so that a surplus entry fails as surely as
 * a missing one. The merge test lays a reading under command-line settings. The tests on disk
 * write a real file in a fresh directory, load it through that directory's descriptor, and compare
 * both the refusal and its exact message. Those that give the file to another user need root and
 * are skipped without it.
 */
#include "process/buttons_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "remote/report.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// Copies the file into the caller's text and parses it there. The text belongs to the caller, so
// its bytes outlive this call and are still there while the reading is checked. The file must be
// no longer than buttons_file_limit.
buttons_reading parse(const std::string& file, buttons_text& text) {
  // Starts from an empty text, so that nothing of an earlier parse is left behind the new bytes.
  text = buttons_text{};
  EXPECT_LE(file.size(), buttons_file_limit);
  std::copy(file.begin(), file.end(), text.bytes.begin());
  text.size = file.size();
  return parse_buttons(text);
}

// The commands a reading gives, by the buttons' names in a file.
std::map<std::string, std::string> commands_of(const buttons_reading& reading) {
  std::map<std::string, std::string> found;
  // First the commands for every remote, under the bare names: play, and play.held for the held
  // one.
  for (const button_entry* entry : every_button) {
    for (const press_kind kind : {press_kind::plain, press_kind::held}) {
      const char* command = reading.commands.at(entry->which, kind);
      const std::string suffix = kind == press_kind::held ? ".held" : "";
      // A button without a command gives null and is left out of the map, so comparing whole maps
      // also proves that no other button got one.
      if (command != nullptr)
        found[std::string(entry->word) + suffix] = command;
    }
  }
  for (const own_commands& own : reading.commands.owns()) {
    // Key 0 marks an entry that no remote has taken; a real key runs from 1 to 255.
    if (own.key == 0) continue;
    for (const button_entry* entry : every_button) {
      for (const press_kind kind : {press_kind::plain, press_kind::held}) {
        // Read straight from the remote's own slots, by button and then by kind of press, so that
        // a command for every remote cannot show up here as this remote's.
        const char* command = own.slots[static_cast<std::size_t>(entry->which)]
                                       [static_cast<std::size_t>(kind)];
        const std::string suffix = kind == press_kind::held ? ".held" : "";
        if (command != nullptr) {
          found[std::to_string(own.key) + "." + std::string(entry->word) +
                suffix] = command;
        }
      }
    }
  }
  // The counter is an int because an eight-bit one would wrap from 255 to 0 and never reach 256;
  // it is narrowed for the lookup.
  for (int code = 0; code < 256; ++code) {
    for (const press_kind kind : {press_kind::plain, press_kind::held}) {
      const char* command =
          reading.commands.for_code(static_cast<std::uint8_t>(code), kind);
      // The longest name, nec-ff.held, takes 11 characters and the closing nul, so 16 are enough.
      std::array<char, 16> name{};
      // Two lower-case digits make one spelling for each code: nec-0 in a file is found as nec-00,
      // and nec-F9 as nec-f9.
      std::snprintf(name.data(), name.size(), "nec-%02x%s", code,
                    kind == press_kind::held ? ".held" : "");
      if (command != nullptr) found[name.data()] = command;
    }
  }
  return found;
}

// A file that must be accepted, with everything it gives. What a row leaves empty is checked to be
// empty.
struct good_case {
  const char* name;
  std::string file;
  std::map<std::string, std::string> commands;
  // In ascending order, whatever the order of the key lines, because keys_of walks the set
  // upwards.
  std::vector<int> keys;
  // NAME.repeat lines, by the buttons' names.
  std::map<std::string, int> repeats = {};
};

// Lists the set from its lowest key up, so the lines key 151, key 7 and key 150 give 7, 150, 151.
std::vector<int> keys_of(const key_set& keys) {
  std::vector<int> found;
  // Zero is never a remote's key, so it serves both as the place to start from and as the sign
  // that no further key follows.
  for (std::uint8_t key = keys.next(0); key != 0; key = keys.next(key)) {
    found.push_back(key);
  }
  return found;
}

// The counterpart of commands_of for NAME.repeat lines, with the same names but no .held forms, as
// a repeat count belongs to the button and not to a kind of press.
std::map<std::string, int> repeats_of(const buttons_reading& reading) {
  std::map<std::string, int> found;
  for (const button_entry* entry : every_button) {
    const int repeats =
        reading.repeat_every[static_cast<std::size_t>(entry->which)];
    // A repeat line takes 1 to 20, which leaves 0 free to mean that the button has none.
    if (repeats != 0) found[std::string(entry->word)] = repeats;
  }
  for (const own_commands& own : reading.commands.owns()) {
    for (const button_entry* entry : every_button) {
      const int repeats =
          own.repeat_every[static_cast<std::size_t>(entry->which)];
      // Both must be set: an entry with key 0 is unused, and a remote may have own commands
      // without any repeat line. For example, 151.volume-up.repeat 1 gives 151.volume-up with 1.
      if (own.key != 0 && repeats != 0) {
        found[std::to_string(own.key) + "." + std::string(entry->word)] =
            repeats;
      }
    }
  }
  // Codes of another kind of remote keep their counts in a table of their own, one place for each
  // of the 256 codes.
  for (int code = 0; code < 256; ++code) {
    const int repeats =
        reading.code_repeat_every[static_cast<std::size_t>(code)];
    std::array<char, 16> name{};
    std::snprintf(name.data(), name.size(), "nec-%02x", code);
    if (repeats != 0) found[name.data()] = repeats;
  }
  return found;
}

// GoogleTest finds this by the argument's type, so it must stay in the type's namespace. With it a
// failing row shows its name instead of a dump of the struct.
void PrintTo(const good_case& c, std::ostream* out) { *out << c.name; }

class buttons_format : public ::testing::TestWithParam<good_case> {};

TEST_P(buttons_format, gives_each_command_as_written) {
  buttons_text text;
  const buttons_reading reading = parse(GetParam().file, text);
  // Stops here on a refused file and shows the line and the word at fault; the comparisons below
  // would only add noise.
  ASSERT_EQ(reading.problem, buttons_problem::none)
      << "line " << reading.line << ": " << reading.word;
  EXPECT_EQ(commands_of(reading), GetParam().commands);
  EXPECT_EQ(keys_of(reading.keys), GetParam().keys);
  EXPECT_EQ(repeats_of(reading), GetParam().repeats);
}

// Some rows sit right at an edge. In longest_line, "play " is 5 bytes, so buttons_line_limit - 5
// letters fill the line to the limit exactly, its newline not counted. In the row with Windows
// line endings, "menu a\rb\r" has no newline at all: the last carriage return goes, the one inside
// the command stays, and the command is "a\rb". The byte order mark before play is no part of the
// name.
INSTANTIATE_TEST_SUITE_P(
    files, buttons_format,
    ::testing::Values(
        good_case{"empty", "", {}, {}},
        good_case{"comments_and_blank_lines",
                  "# the buttons\n\n   \t\n  # indented\nplay mpc toggle\n",
                  {{"play", "mpc toggle"}},
                  {}},
        good_case{"every_button_and_the_key",
                  "menu m\nplay p\nforward f\nbackward b\nvolume-up u\n"
                  "volume-down d\ncentre c\nkey 150\n",
                  {{"menu", "m"},
                   {"play", "p"},
                   {"forward", "f"},
                   {"backward", "b"},
                   {"volume-up", "u"},
                   {"volume-down", "d"},
                   {"centre", "c"}},
                  {150}},
        // Nothing is unquoted or expanded, and trailing blanks stay.
        good_case{"the_rest_of_the_line_as_it_is",
                  "volume-up\t amixer -q set Master 5%+ \n"
                  "play echo \"$HOME\" 'it''s' \\n # not a comment  \n",
                  {{"volume-up", "amixer -q set Master 5%+ "},
                   {"play", "echo \"$HOME\" 'it''s' \\n # not a comment  "}},
                  {}},
        good_case{"no_newline_at_the_end",
                  "play mpc toggle",
                  {{"play", "mpc toggle"}},
                  {}},
        good_case{
            "key_with_blanks_and_leading_zeros", "  key\t007  \n", {}, {7}},
        good_case{
            "several_remotes", "key 151\nkey 7\nkey 150\n", {}, {7, 150, 151}},
        good_case{"repeats_by_button",
                  "volume-up amixer\nvolume-up.repeat 1\nvolume-down.repeat "
                  "20\n",
                  {{"volume-up", "amixer"}},
                  {},
                  {{"volume-up", 1}, {"volume-down", 20}}},
        good_case{"windows_line_endings_and_a_byte_order_mark",
                  "\xEF\xBB\xBFplay mpc toggle\r\n# a comment\r\nkey 150\r\n"
                  "menu a\rb\r",
                  {{"play", "mpc toggle"}, {"menu", "a\rb"}},
                  {150}},
        good_case{"held_commands_beside_their_buttons_own",
                  "play mpc toggle\nplay.held mpc stop\ncentre.held x\n"
                  "hold-time 1500\n",
                  {{"play", "mpc toggle"},
                   {"play.held", "mpc stop"},
                   {"centre.held", "x"}},
                  {}},
        // Another kind of remote's codes in hexadecimal, as -v -v names
        // them; the key lines are not about them.
        good_case{"codes_of_another_kind_of_remote",
                  "nec-f9 tv power\nnec-F9.held tv off\nnec-e1.repeat 2\n"
                  "nec-e1 louder\nnec-0 zero\nnec-FF ff\nkey 150\n",
                  {{"nec-f9", "tv power"},
                   {"nec-f9.held", "tv off"},
                   {"nec-e1", "louder"},
                   {"nec-00", "zero"},
                   {"nec-ff", "ff"}},
                  {150},
                  {{"nec-e1", 2}}},
        // A remote's own commands beside every remote's, which the key
        // lines and they leave alone.
        good_case{"commands_of_one_remote",
                  "play p\n151.play own\n151.play.held own-stop\n"
                  "7.volume-up.repeat 2\n151.volume-up.repeat 1\n"
                  "007.menu m\nkey 150\n",
                  {{"play", "p"},
                   {"151.play", "own"},
                   {"151.play.held", "own-stop"},
                   {"7.menu", "m"}},
                  {150},
                  {{"7.volume-up", 2}, {"151.volume-up", 1}}},
        good_case{"longest_line",
                  "play " + std::string(buttons_line_limit - 5, 'x') + "\n",
                  {{"play", std::string(buttons_line_limit - 5, 'x')}},
                  {}}),
    [](const ::testing::TestParamInfo<good_case>& case_info) {
      // The name becomes part of the test's name, so it may hold only letters, digits and
      // underscores, and must differ from row to row.
      return std::string(case_info.param.name);
    });

// A file that must be refused, with the first thing wrong in it and where that is.
struct bad_case {
  const char* name;
  std::string file;
  buttons_problem problem;
  std::size_t line;
  std::string word;  // the word, or the value, that the message names
};

void PrintTo(const bad_case& c, std::ostream* out) { *out << c.name; }

class buttons_errors : public ::testing::TestWithParam<bad_case> {};

// Checks the three parts that a message is built from: the kind of problem, the line, and the text
// to quote.
TEST_P(buttons_errors, name_the_line_and_what_is_wrong) {
  buttons_text text;
  const buttons_reading reading = parse(GetParam().file, text);
  EXPECT_EQ(reading.problem, GetParam().problem);
  EXPECT_EQ(reading.line, GetParam().line);
  // With these three problems the name is right and its value is wrong, so the value is what gets
  // quoted: "key 256" reports 256, not key. A bad code or remote is part of the name itself, so
  // there the word is compared, as in nec-1f9 or 256.play.
  const bool of_the_value = reading.problem == buttons_problem::bad_key ||
                            reading.problem == buttons_problem::bad_hold_time ||
                            reading.problem == buttons_problem::bad_repeat;
  EXPECT_EQ(std::string(of_the_value ? reading.value : reading.word),
            GetParam().word);
}

// Names are compared by what they mean, so nec-F9 repeats nec-f9. Seventeen different remotes are
// one more than fit, and the seventeenth line is blamed. In line_too_long, "menu " and
// buttons_line_limit - 4 letters make one byte more than the limit. The nul_byte row gives its
// length, 15, because a string made from the bare literal would end at the nul; the count takes in
// the c after it and leaves the last newline out.
INSTANTIATE_TEST_SUITE_P(
    files, buttons_errors,
    ::testing::Values(
        bad_case{"unknown_name", "# x\nplay a\nplya b\n",
                 buttons_problem::unknown_name, 3, "plya"},
        bad_case{"names_are_lower_case", "Play a\n",
                 buttons_problem::unknown_name, 1, "Play"},
        bad_case{"the_table_name_is_not_the_file_name", "volume up x\n",
                 buttons_problem::unknown_name, 1, "volume"},
        bad_case{"name_without_command", "menu a\nplay   \t\n",
                 buttons_problem::no_command, 2, "play"},
        bad_case{"name_given_twice", "play a\n\nplay b\n",
                 buttons_problem::given_twice, 3, "play"},
        bad_case{"the_same_key_twice", "key 1\nkey 2\nkey 1\n",
                 buttons_problem::given_twice, 3, "key"},
        bad_case{"key_zero", "key 0\n", buttons_problem::bad_key, 1, "0"},
        bad_case{"key_too_big", "key 256\n", buttons_problem::bad_key, 1,
                 "256"},
        bad_case{"key_in_hexadecimal", "key 0x96\n", buttons_problem::bad_key,
                 1, "0x96"},
        bad_case{"key_with_more", "key 15 0\n", buttons_problem::bad_key, 1,
                 "15 0"},
        bad_case{"key_without_number", "key\n", buttons_problem::bad_key, 1,
                 ""},
        bad_case{"a_mark_only_at_the_start", "play a\n\xEF\xBB\xBFmenu b\n",
                 buttons_problem::unknown_name, 2, "\xEF\xBB\xBFmenu"},
        bad_case{"held_given_twice", "play.held a\nplay b\nplay.held c\n",
                 buttons_problem::given_twice, 3, "play.held"},
        bad_case{"held_without_command", "menu.held\n",
                 buttons_problem::no_command, 1, "menu.held"},
        bad_case{"only_held_is_a_suffix", "play.long a\n",
                 buttons_problem::unknown_name, 1, "play.long"},
        bad_case{"held_of_no_button", "key.held a\n",
                 buttons_problem::unknown_name, 1, "key.held"},
        bad_case{"hold_time_too_short", "hold-time 199\n",
                 buttons_problem::bad_hold_time, 1, "199"},
        bad_case{"hold_time_too_long", "hold-time 10001\n",
                 buttons_problem::bad_hold_time, 1, "10001"},
        bad_case{"hold_time_in_seconds", "hold-time 1s\n",
                 buttons_problem::bad_hold_time, 1, "1s"},
        bad_case{"hold_time_given_twice", "hold-time 300\nhold-time 300\n",
                 buttons_problem::given_twice, 2, "hold-time"},
        bad_case{"repeat_zero", "volume-up.repeat 0\n",
                 buttons_problem::bad_repeat, 1, "0"},
        bad_case{"repeat_too_many", "volume-up.repeat 21\n",
                 buttons_problem::bad_repeat, 1, "21"},
        bad_case{"repeat_without_number", "menu.repeat\n",
                 buttons_problem::bad_repeat, 1, ""},
        bad_case{"repeat_given_twice", "play.repeat 2\nplay.repeat 3\n",
                 buttons_problem::given_twice, 2, "play.repeat"},
        bad_case{"repeat_of_no_button", "key.repeat 2\n",
                 buttons_problem::unknown_name, 1, "key.repeat"},
        bad_case{"code_given_twice", "nec-f9 a\nnec-F9 b\n",
                 buttons_problem::given_twice, 2, "nec-F9"},
        bad_case{"code_of_three_digits", "nec-1f9 a\n",
                 buttons_problem::bad_code, 1, "nec-1f9"},
        bad_case{"code_in_decimal_words", "nec-249x a\n",
                 buttons_problem::bad_code, 1, "nec-249x"},
        bad_case{"code_missing", "nec-.held a\n", buttons_problem::bad_code, 1,
                 "nec-.held"},
        bad_case{"code_repeat_zero", "nec-e1.repeat 0\n",
                 buttons_problem::bad_repeat, 1, "0"},
        bad_case{"remote_command_given_twice", "151.play a\n151.play b\n",
                 buttons_problem::given_twice, 2, "151.play"},
        bad_case{"remote_key_zero", "0.play a\n", buttons_problem::bad_remote,
                 1, "0.play"},
        bad_case{"remote_key_too_big", "256.play a\n",
                 buttons_problem::bad_remote, 1, "256.play"},
        bad_case{"remote_key_without_a_dot", "151play a\n",
                 buttons_problem::bad_remote, 1, "151play"},
        bad_case{"remote_of_no_button", "151.nec-f9 a\n",
                 buttons_problem::unknown_name, 1, "151.nec-f9"},
        bad_case{
            "remotes_beyond_the_most",
            "1.play a\n2.play a\n3.play a\n4.play a\n5.play a\n6.play "
            "a\n7.play a\n8.play a\n9.play a\n10.play a\n11.play a\n12.play "
            "a\n13.play a\n14.play a\n15.play a\n16.play a\n17.play a\n",
            buttons_problem::too_many_remotes, 17, "17.play"},
        bad_case{
            "line_too_long",
            "play a\nmenu " + std::string(buttons_line_limit - 4, 'x') + "\n",
            buttons_problem::line_too_long, 2, ""},
        bad_case{"nul_byte", std::string("play a\nmenu b\0c\n", 15),
                 buttons_problem::nul_byte, 2, ""}),
    [](const ::testing::TestParamInfo<bad_case>& case_info) {
      return std::string(case_info.param.name);
    });

// A plain test may share the suite's name, because the rows above run under the prefix files/.
TEST(buttons_format, hold_time_takes_200_to_10000_milliseconds) {
  // Both ends of the range are accepted; the rows hold_time_too_short and hold_time_too_long
  // refuse 199 and 10001, the nearest values outside it.
  for (const int ms : {200, 1000, 10000}) {
    buttons_text text;
    const buttons_reading reading =
        parse("hold-time " + std::to_string(ms) + "\n", text);
    EXPECT_EQ(reading.problem, buttons_problem::none) << ms;
    EXPECT_EQ(reading.hold_time, milliseconds{ms});
  }
}

// Follows each setting through with_buttons: given by both sides, by one of them, or by neither.
TEST(buttons_merge, the_command_line_wins_and_the_file_fills_in) {
  buttons_text text;
  const buttons_reading file = parse(
      "play from-file\nplay.held file-stop\nmenu file-menu\n"
      "centre file-centre\nkey 9\nhold-time 600\n151.play own-play\n"
      "151.menu own-menu\n",
      text);
  report_settings command_line;
  // Stands for -P on the command line: play's plain command alone is set, and its held one is left
  // to the file.
  command_line.commands.at(button::play, press_kind::plain) =
      "from-the-command-line";

  const report_settings merged = with_buttons(command_line, file);
  const command_table& commands = merged.commands;
  EXPECT_STREQ(commands.at(button::play, press_kind::plain),
               "from-the-command-line");
  // Plain and held are merged one by one, so a command line that gives play does not take away the
  // file's play.held.
  EXPECT_STREQ(commands.at(button::play, press_kind::held), "file-stop");
  EXPECT_STREQ(commands.at(button::menu, press_kind::plain), "file-menu");
  EXPECT_STREQ(commands.at(button::centre, press_kind::plain), "file-centre");
  // Neither side gives forward, so it stays null and is not filled with anything.
  EXPECT_EQ(commands.at(button::forward, press_kind::plain), nullptr);
  // -P wins over every remote's play, a remote's own among them.
  EXPECT_STREQ(commands.for_remote(button::play, press_kind::plain, 151),
               "from-the-command-line");
  // The command line says nothing of menu, so the remote with key 151 keeps its own command, while
  // 150, which has none, falls back to the one for every remote.
  EXPECT_STREQ(commands.for_remote(button::menu, press_kind::plain, 151),
               "own-menu");
  EXPECT_STREQ(commands.for_remote(button::menu, press_kind::plain, 150),
               "file-menu");
  EXPECT_EQ(merged.hold_time, milliseconds{600});
  // An empty reading has no hold-time line, and the merge must then give the default and not zero.
  EXPECT_EQ(with_buttons(command_line, buttons_reading{}).hold_time,
            default_hold_time);
  // No -k was given, so the file's key line counts.
  EXPECT_EQ(keys_of(merged.keys), std::vector<int>{9});
  EXPECT_FALSE(merged.pairing_mode);

  // Any -k wins over every key line, a zero one (pairing mode) too.
  command_line.pairing_key = 150;
  // A -k sets both the key and the set, and 150 then replaces the file's 9 instead of joining it.
  command_line.keys.add(150);
  EXPECT_EQ(keys_of(with_buttons(command_line, file).keys),
            std::vector<int>{150});
  // The set is empty here, as it was in the first merge, yet the file's 9 must not fill it in:
  // pairing mode is what tells a -k of zero from no -k at all.
  command_line.pairing_key = 0;
  command_line.keys = key_set{};
  command_line.pairing_mode = true;
  EXPECT_TRUE(with_buttons(command_line, file).keys.empty());
  EXPECT_TRUE(with_buttons(command_line, file).pairing_mode);
}

// Files on disk: what is refused before a line is read.
class buttons_on_disk : public ::testing::Test {
 protected:
  // Makes a directory for each test, so that tests running side by side do not meet in one file.
  void SetUp() override {
    std::string pattern = fs::temp_directory_path() / "kelvo-buttons-XXXXXX";
    // mkdtemp writes the final name over the six X's, so it needs the string's own writable
    // buffer, and the path may be taken from it only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    // The loader is given this descriptor and the bare name "buttons", not a path.
    directory = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
  }
  // The directory goes with whatever a test left in it, be it a file or a FIFO.
  void TearDown() override {
    close(directory);
    fs::remove_all(dir);
  }
  // Replaces the file's content and sets its mode, 0644 unless a test asks for another.
  void write(const std::string& content,
             fs::perms mode = fs::perms::owner_read | fs::perms::owner_write |
                              fs::perms::group_read | fs::perms::others_read) {
    // The stream is a temporary, so the content is written out and the file closed before the next
    // statement sets the mode. Setting it explicitly keeps the umask from changing what a test
    // asks for.
    std::ofstream(dir / "buttons", std::ios::binary) << content;
    fs::permissions(dir / "buttons", mode);
  }
  // Reads into the fixture's text, which outlives the returned value. A second load uses the same
  // text, so compare what the first one gave before loading again.
  buttons_load load() { return load_buttons_file(directory, "buttons", text); }
  // The words are copied into a string before the local buffer they are made in goes away.
  std::string message(const buttons_load& loaded) {
    buttons_message buffer{};
    return std::string(
        describe_refusal((dir / "buttons").c_str(), loaded, buffer));
  }

  fs::path dir;
  int directory = -1;
  buttons_text text;
};

TEST_F(buttons_on_disk, a_good_file_is_read_whole) {
  write("play mpc toggle\nkey 150\n");
  const buttons_load loaded = load();
  ASSERT_EQ(loaded.refusal, buttons_refusal::none) << message(loaded);
  EXPECT_STREQ(loaded.reading.commands.at(button::play, press_kind::plain),
               "mpc toggle");
  EXPECT_EQ(keys_of(loaded.reading.keys), std::vector<int>{150});
}

// Walks one path through the refusals, each step rewriting the file the last one left. The
// messages are compared whole, since they also tell the user what to do.
TEST_F(buttons_on_disk, refusals_say_what_is_wrong_and_how_to_mend_it) {
  const std::string path = (dir / "buttons").string();
  // Nothing has been written yet, so the name does not exist.
  EXPECT_EQ(load().refusal, buttons_refusal::cannot_open);
  EXPECT_EQ(message(load()), path + ": No such file or directory");

  // Read and write for owner and group is 0660, the number the message must show. The group's
  // write bit alone is enough for a refusal.
  write("play a\n", fs::perms::owner_read | fs::perms::owner_write |
                        fs::perms::group_write | fs::perms::group_read);
  EXPECT_EQ(load().refusal, buttons_refusal::bad_mode);
  EXPECT_EQ(message(load()),
            path +
                ": refused: others than its owner may write it (mode 0660),"
                " and so have kelvo run any command; chmod go-w " +
                path);
  // The write bit for others is refused just as the group's is.
  write("play a\n", fs::perms::owner_read | fs::perms::owner_write |
                        fs::perms::others_write);
  EXPECT_EQ(load().refusal, buttons_refusal::bad_mode);

  // Comment lines of 64 bytes, to the limit and one byte over it.
  std::string longest;
  // The limit of 16384 bytes is 256 lines of 64, so the loop ends exactly on it and does not step
  // over.
  while (longest.size() < buttons_file_limit)
    longest += std::string(63, '#') + "\n";
  write(longest);
  EXPECT_EQ(load().refusal, buttons_refusal::none);
  // One more newline makes 16385 bytes. A blank line is harmless in itself, so the length alone
  // can be the reason for the refusal.
  write(longest + "\n");
  EXPECT_EQ(load().refusal, buttons_refusal::too_long);
  EXPECT_EQ(message(load()),
            path + ": longer than 16384 bytes, the most kelvo reads");

  // A control character of the file's is never printed as it is.
  write("pl\ray a\r\n");
  // The carriage return inside the name is shown as a question mark, while the one before the
  // newline belongs to the line's end and is not part of what is quoted.
  EXPECT_EQ(
      message(load()),
      path +
          ":1: 'pl?ay' is not menu, play, forward, backward, "
          "volume-up, volume-down, centre, nec-CODE (each also as NAME.held or "
          "NAME.repeat), key "
          "or hold-time");

  write("play a\nstop b\n");
  EXPECT_EQ(load().refusal, buttons_refusal::bad_line);
  EXPECT_EQ(
      message(load()),
      path +
          ":2: 'stop' is not menu, play, forward, backward, "
          "volume-up, volume-down, centre, nec-CODE (each also as NAME.held or "
          "NAME.repeat), key "
          "or hold-time");

  // A name that starts with a digit is taken as a remote's own command, so the message explains
  // KEY.NAME instead of listing the buttons' names.
  write("play a\n0x96.play b\n");
  EXPECT_EQ(message(load()),
            path +
                ":2: '0x96.play': a remote's own command is KEY.NAME, KEY its "
                "key from 1 to 255 in decimal, as a key line gives it "
                "(151.play)");

  write("nec-power a\n");
  EXPECT_EQ(message(load()),
            path +
                ":1: 'nec-power': nec- takes the code of another kind of "
                "remote, in hexadecimal as -v -v names it (nec-f9 for 26 7f "
                "80 f9 6)");

  // The name must be free first, as mkfifo fails on one that exists. Nothing has the FIFO open for
  // writing, and an ordinary open for reading would wait for a writer, so a load that blocked
  // there would hang this test.
  fs::remove(dir / "buttons");
  ASSERT_EQ(mkfifo((dir / "buttons").c_str(), 0644), 0);
  EXPECT_EQ(load().refusal, buttons_refusal::not_regular);
  EXPECT_EQ(message(load()), path + ": not a regular file");
}

// Users are named as the system names them, with the owner's number beside
// its name; a user without a name by its number alone.
TEST_F(buttons_on_disk, a_file_of_another_user_is_refused) {
  // Giving a file to another user takes root, and the expected message names root as the user
  // kelvo runs as.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  write("play a\n");
  // A number far above those that accounts usually get, so that no name is found for it. With the
  // process number added it still fits an int.
  const auto nameless = static_cast<uid_t>(2'000'000'000 + getpid());
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // Copied at once, because getpwnam returns storage that a later lookup may overwrite.
  const uid_t nobody_uid = nobody->pw_uid;
  for (const auto& [uid, named] :
       {std::pair<uid_t, std::string>{nameless,
                                      "uid " + std::to_string(nameless)},
        std::pair<uid_t, std::string>{
            nobody_uid, "nobody, uid " + std::to_string(nobody_uid)}}) {
    ASSERT_EQ(chown((dir / "buttons").c_str(), uid, uid), 0);
    const buttons_load loaded = load();
    EXPECT_EQ(loaded.refusal, buttons_refusal::bad_owner);
    EXPECT_EQ(message(loaded),
              (dir / "buttons").string() + ": refused: its owner (" + named +
                  ") is neither root nor the user kelvo runs as (root), and "
                  "could have kelvo run any command; give it to one of them "
                  "(chown)");
  }
}

// Another kelvo's file (-s) is read by the rules that kelvo reads it by,
// so that the two never disagree on whether it gives commands: the same
// mode rule, and of owners root or that kelvo's user, which is not this
// one; any other owner is taken to be that user.
TEST_F(buttons_on_disk, another_kelvos_file_is_refused_as_that_kelvo_refuses_it) {
  // Root is needed both to give the file away and to take on the reader's user for a while.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t reader = nobody->pw_uid;
  const auto stranger = static_cast<uid_t>(2'000'000'000 + getpid());
  // mkdtemp makes the directory for its owner alone. The loads below run as nobody, who could not
  // reach the file in it without these bits.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
  // One owner and mode, with the answer of each way of reading: as the kelvo whose file it is, and
  // as another kelvo that just wants to know whether it gives commands.
  struct owner_case {
    const char* name;
    uid_t owner;
    fs::perms mode;
    // The two part over the owner. A file of the reader's own is accepted as its own but refused
    // as another kelvo's, since that kelvo runs as someone else; a stranger's file is the reverse.
    // Root's file and a bad mode are judged alike.
    buttons_refusal its_own, another_kelvos;
  };
  const fs::perms usual = fs::perms::owner_read | fs::perms::owner_write |
                          fs::perms::group_read | fs::perms::others_read;
  for (const owner_case& c : {
           owner_case{"root's", 0, usual, buttons_refusal::none,
                      buttons_refusal::none},
           owner_case{"root's that its group may write", 0,
                      usual | fs::perms::group_write, buttons_refusal::bad_mode,
                      buttons_refusal::bad_mode},
           owner_case{"the reader's", reader, usual, buttons_refusal::none,
                      buttons_refusal::bad_owner},
           owner_case{"another user's", stranger, usual,
                      buttons_refusal::bad_owner, buttons_refusal::none},
       }) {
    // Written and given away while still root, as the reader could do neither in this directory.
    write("play a\n", c.mode);
    ASSERT_EQ(chown((dir / "buttons").c_str(), c.owner, 0), 0);
    // Changes the effective user alone; the real one stays root, which is what lets the test come
    // back below.
    ASSERT_EQ(seteuid(reader), 0);
    const buttons_load own = load();
    // Both loads are handed the same text, so from here on the first result is asked for its
    // refusal and nothing more.
    const buttons_load other = load_buttons_file(directory, "buttons", text,
                                                 buttons_use::tells_only);
    // Worded before root is taken back, so that the message is made as the same user who read the
    // file.
    const std::string words = message(other);
    // Comes before the checks, so that the next row can write and give away the file as root
    // again.
    ASSERT_EQ(seteuid(0), 0);
    EXPECT_EQ(own.refusal, c.its_own) << c.name;
    EXPECT_EQ(other.refusal, c.another_kelvos) << c.name;
    // Of the four rows this is true just for the reader's own file, which is why the owner in the
    // words is nobody.
    if (other.refusal == buttons_refusal::bad_owner) {
      EXPECT_EQ(words, (dir / "buttons").string() +
                           ": refused: its owner (nobody, uid " +
                           std::to_string(reader) +
                           ") is not root, and its own kelvo runs as another "
                           "user, whom it could have run any command as; give "
                           "it to root or to that user (chown)");
    }
  }
}

}  // namespace
}  // namespace kelvo
