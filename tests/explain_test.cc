// What -v -v says of each report and of the time, one table of presses.
#include "remote/explain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo {
namespace {

// Builds the five bytes of an Apple remote's report in wire order: kind, a fixed 0x87, page, key,
// code. The defaults make a fresh button press. Kind 0x26 makes a repeat that still carries key
// and code, and page 0xE0 makes one of the remote's own messages: code 0x02 is expected to read as
// pairing there and 0x06 as a low battery, while on page 0xEE code 0x02 is the menu button.
remote_report from(std::uint8_t key, std::uint8_t code,
                   std::uint8_t kind = 0x25, std::uint8_t page = 0xEE) {
  return {kind, 0x87, page, key, code};
}
// A repeat with neither key nor code, so what it says can only come from the press kept in the
// repeat state. After key 7's press it is expected to read as another remote's repeat, after key
// 150's volume-up as that button's.
const remote_report keyless_repeat{0x26, 0, 0, 0, 0};

// A report at a moment, or (no report) the time alone at that moment.
struct step {
  // Milliseconds on the test's own clock, handed over as the current time. Nothing sleeps or
  // sorts, so a table must list its steps in rising order.
  int at_ms;
  // Written as {} in the tables for a step of time alone, which is how a press gets let go with no
  // further report.
  std::optional<remote_report> report;
};

// The buttons file that the first table runs against, and the base that binding() and per_remote()
// change. The buttons are picked to differ: play has a plain and a held command, so its press must
// wait; volume-up and centre have a plain one only, so they run at once and again as they repeat;
// menu has none.
report_settings settings() {
  report_settings s;
  s.explain = true;
  s.keys.add(150);
  s.keys.add(151);
  s.commands.at(button::play, press_kind::plain) = "mpc toggle";
  s.commands.at(button::play, press_kind::held) = "mpc stop";
  s.commands.at(button::volume_up, press_kind::plain) =
      "amixer -q set Master 5%+";
  s.commands.at(button::centre, press_kind::plain) = "mpc next";
  // Centre gets a pace of its own, unlike the 5 that volume-up shows without being set here. A
  // repeat counted for the wrong button would then show in the "of 2" or "of 5" of its line.
  s.repeat_every[static_cast<std::size_t>(button::centre)] = 2;
  return s;
}

// The lines of each step, one for a report, one or none for the time.
std::vector<std::string> explained(const std::vector<step>& steps) {
  const report_settings with = settings();
  // One state for the whole case, starting with no press. Each step reads what the step before
  // left, so the order of steps matters and cases can't affect one another.
  repeat_state state;
  std::vector<std::string> lines;
  for (const step& s : steps) {
    // The buffer lasts for one step only. The text written with it is turned into a std::string
    // before the pass ends, so the lines outlive it.
    explain_text buffer{};
    const milliseconds now{s.at_ms};
    if (s.report) {
      const report_outcome outcome =
          interpret_report(state, *s.report, with, now);
      // Carries the press on to the next step. Without this each repeat would meet an empty state
      // and there would be nothing to count or let go.
      state = outcome.next;
      lines.emplace_back(explain_report(*s.report, outcome, with, buffer));
    } else {
      // The same state goes through the time's own function, which can end a waiting press: play
      // pressed at 0 and repeated at 110 is let go at 360 and only then runs its plain command.
      const time_outcome outcome = interpret_time(state, with, now);
      state = outcome.next;
      // Adds an entry even when the text is empty, so a time step that ends nothing would need ""
      // in the expected lines. This keeps steps and lines matched one to one.
      lines.emplace_back(explain_time(outcome, with, buffer));
    }
  }
  return lines;
}

// One row of the table: the steps to play and the exact text expected, one line per step in the
// same order, each with its two leading spaces and closing newline.
struct explain_case {
  const char* name;
  std::vector<step> steps;
  std::vector<std::string> lines;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// explain_case. Without it a failure would print the parameter as raw bytes instead of the case's
// name.
void PrintTo(const explain_case& c, std::ostream* out) { *out << c.name; }

class explained_reports : public testing::TestWithParam<explain_case> {};

// Compares whole vectors, so a missing or extra line fails as well as a wrong one.
TEST_P(explained_reports, say_what_kelvo_made_of_them) {
  EXPECT_EQ(explained(GetParam().steps), GetParam().lines);
}

// Makes the keyless repeats of a held button, the first 110 ms after from_ms: repeats(5, 2) gives
// 115 and 225. The held times expected in the tables don't follow this clock but fit 108 ms for
// each repeat, cut to hundredths: one repeat is 0.10 s, nine are 972 ms or 0.97 s, ten are 1080 ms
// or 1.08 s. So a hold of 1.00 s is first reached at the tenth repeat.
std::vector<step> repeats(int from_ms, int count) {
  std::vector<step> steps;
  for (int i = 1; i <= count; ++i)
    steps.push_back({from_ms + 110 * i, keyless_repeat});
  return steps;
}

// Strings step lists together in the order given, so a press, its repeats and a closing time can
// be written as one case. It doesn't shift or sort times; the caller picks a from_ms that fits the
// press before.
std::vector<step> join(std::vector<std::vector<step>> parts) {
  std::vector<step> all;
  for (const auto& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The cases lean on what the state remembers. A keyless repeat belongs to the last press, even one
// of a remote that isn't taken, and a repeat naming key 151 does nothing while the press is key
// 150's. Code 0x5C only announces the centre button, so the 0x04 that follows 5 ms later is
// centre, though 0x04 alone is play. A waiting play press is let go by time, by another button or
// by a report of no button, and its command then comes first in the shared line.
INSTANTIATE_TEST_SUITE_P(
    presses, explained_reports,
    testing::Values(
        explain_case{"a_button_runs_its_command",
                     {{0, from(150, 0x0A)}},
                     {"  volume-up, key 150: runs amixer -q set Master 5%+\n"}},
        explain_case{"a_button_without_a_command",
                     {{0, from(151, 0x02)}},
                     {"  menu, key 151: it has no command\n"}},
        explain_case{"another_remote",
                     {{0, from(7, 0x0A)}},
                     {"  nothing: key 7 is another remote's; this kelvo takes "
                      "150 and 151\n"}},
        explain_case{"its_repeats_and_the_other_remotes_press",
                     {{0, from(7, 0x0A)},
                      {110, keyless_repeat},
                      {200, from(150, 0x0A)},
                      {310, from(151, 0x0A, 0x26)}},
                     {"  nothing: key 7 is another remote's; this kelvo takes "
                      "150 and 151\n",
                      "  nothing: a repeat of another remote's press\n",
                      "  volume-up, key 150: runs amixer -q set Master 5%+\n",
                      "  nothing: a repeat from key 151, another remote's, "
                      "while the press is "
                      "key 150's\n"}},
        explain_case{"codes_and_messages_that_are_no_button",
                     {{0, from(150, 0x20)},
                      {10, from(150, 0x5C)},
                      {20, from(150, 0x02, 0x25, 0xE0)},
                      {30, from(150, 0x06, 0x25, 0xE0)}},
                     {"  nothing: code 20 is no button, key 150\n",
                      "  nothing yet: the first frame of the centre button, "
                      "key 150\n",
                      "  nothing: the remote's own message (pairing), key "
                      "150\n",
                      "  nothing: the remote with key 150 says its battery is "
                      "low\n"}},
        explain_case{"a_held_button_fires_again_at_the_fifth_repeat",
                     join({{{0, from(150, 0x0A)}}, repeats(0, 5)}),
                     {"  volume-up, key 150: runs amixer -q set Master 5%+\n",
                      "  volume-up, key 150: repeat 1 of 5\n",
                      "  volume-up, key 150: repeat 2 of 5\n",
                      "  volume-up, key 150: repeat 3 of 5\n",
                      "  volume-up, key 150: repeat 4 of 5\n",
                      "  volume-up, key 150: fires again at repeat 5 of 5: "
                      "runs amixer -q set Master 5%+\n"}},
        // Named after the fault: the repeats of a held centre were said
        // to be play's, counted to play's N.
        explain_case{
            "a_held_centre_is_the_centre_at_its_own_repeats",
            join({{{0, from(150, 0x5C)}, {5, from(150, 0x04)}}, repeats(5, 2)}),
            {"  nothing yet: the first frame of the centre button, "
             "key 150\n",
             "  centre, key 150: runs mpc next\n",
             "  centre, key 150: repeat 1 of 2\n",
             "  centre, key 150: fires again at repeat 2 of 2: runs "
             "mpc next\n"}},
        explain_case{"a_tap_of_a_button_with_a_held_command",
                     {{0, from(150, 0x04)}, {110, keyless_repeat}, {360, {}}},
                     {"  play, key 150: waits for its hold (1.00 s) or its "
                      "release\n",
                      "  play, key 150: held 0.10 s\n",
                      "  play, key 150: let go, held 0.10 s: runs mpc "
                      "toggle\n"}},
        explain_case{
            "a_hold",
            join({{{0, from(150, 0x04)}}, repeats(0, 11), {{1460, {}}}}),
            {"  play, key 150: waits for its hold (1.00 s) or its "
             "release\n",
             "  play, key 150: held 0.10 s\n", "  play, key 150: held 0.21 s\n",
             "  play, key 150: held 0.32 s\n", "  play, key 150: held 0.43 s\n",
             "  play, key 150: held 0.54 s\n", "  play, key 150: held 0.64 s\n",
             "  play, key 150: held 0.75 s\n", "  play, key 150: held 0.86 s\n",
             "  play, key 150: held 0.97 s\n",
             "  play, key 150: held 1.08 s: runs mpc stop\n",
             "  play, key 150: held 1.18 s, its held command ran\n",
             "  play, key 150: let go after its hold\n"}},
        explain_case{"a_tap_let_go_by_another_press",
                     {{0, from(150, 0x04)}, {50, from(150, 0x0A)}},
                     {"  play, key 150: waits for its hold (1.00 s) or its "
                      "release\n",
                      "  play let go, runs mpc toggle; volume-up, key 150: "
                      "runs amixer -q set Master 5%+\n"}},
        // A fresh report of no button lets a pending press go too.
        explain_case{"a_tap_let_go_by_a_report_of_no_button",
                     {{0, from(150, 0x04)}, {50, from(150, 0x20)},
                      {100, from(150, 0x04)}, {150, from(150, 0x5E)}},
                     {"  play, key 150: waits for its hold (1.00 s) or its "
                      "release\n",
                      "  play let go, runs mpc toggle; nothing: code 20 is no "
                      "button, key 150\n",
                      "  play, key 150: waits for its hold (1.00 s) or its "
                      "release\n",
                      "  play let go, runs mpc toggle; nothing yet: the first "
                      "frame of the play/pause button, key 150\n"}}),
    [](const testing::TestParamInfo<explain_case>& case_info) {
      // GoogleTest makes the name part of the test's own, so it may hold only letters, digits and
      // underscores and must be unique within its table. The same holds for the two tables further
      // down.
      return std::string(case_info.param.name);
    });

// Another kind of remote's frames, 26 7f 80 CODE ~CODE, a TV's, say:
// what each runs (after "=>") and what -v -v says of it, against a
// buttons file that binds three of its codes, with and without a key line.
remote_report nec(std::uint8_t code) {
  // The last byte is the code's complement, so the two add up to ff: f9 goes with 06. The ~ works
  // on an int and gives a negative number, hence the mask before the cast back to a byte.
  return {0x26, 0x7F, 0x80, code, static_cast<std::uint8_t>(~code & 0xFF)};
}

// Adds three codes to settings(), one for each way a press can go: f9 has a plain command at the
// default pace, e1 a plain one at a pace of 2, and fb a plain and a held one, so fb has to wait.
report_settings binding(bool key_line) {
  report_settings s = settings();
  // With the keys emptied, Apple remotes are no longer picked by key, yet key 150's presses are
  // still expected to act. The frames of the other kind must read the same either way.
  if (!key_line) s.keys = {};
  // Short enough to be reached at the third repeat: 2 x 108 = 216 ms falls short of 300, 3 x 108 =
  // 324 ms passes it.
  s.hold_time = milliseconds{300};
  s.commands.for_code(0xF9, press_kind::plain) = "tv power";
  s.commands.for_code(0xE1, press_kind::plain) = "louder";
  // Indexed by the code itself, while repeat_every is indexed by button. Code f9 has no entry of
  // its own here and is expected to count to 5.
  s.code_repeat_every[0xE1] = 2;
  s.commands.for_code(0xFB, press_kind::plain) = "mute";
  s.commands.for_code(0xFB, press_kind::held) = "mute all";
  return s;
}

// Plays steps as explained() does, but adds the commands that the outcome really runs after the
// text. A line that names one command while another runs would thus fail, as would a command run
// without being mentioned.
std::vector<std::string> explained_with(const report_settings& with,
                                        const std::vector<step>& steps) {
  repeat_state state;
  std::vector<std::string> lines;
  for (const step& s : steps) {
    explain_text buffer{};
    const milliseconds now{s.at_ms};
    std::string line;
    // Declared outside the branches because a report and a time give outcomes of different types;
    // both leave their text and actions here for the shared code below.
    action_list run;
    if (s.report) {
      const report_outcome outcome =
          interpret_report(state, *s.report, with, now);
      state = outcome.next;
      run = outcome.run;
      line = explain_report(*s.report, outcome, with, buffer);
    } else {
      const time_outcome outcome = interpret_time(state, with, now);
      state = outcome.next;
      run = outcome.run;
      line = explain_time(outcome, with, buffer);
    }
    // Takes off the closing newline so that the commands can follow on the same line. The text
    // must not be empty here, so these tables put a time step only where it ends a press.
    line.pop_back();
    // One step can run two commands, and their order counts: a waiting fb let go by f9 gives "=>
    // mute => tv power".
    for (const button_action& action : run) {
      const char* command = command_of(with, action);
      // An action without a command shows as "-". Menu on key 150 ends in "=> -": the press yields
      // an action though there is nothing to run, whereas an unbound code yields no action and no
      // arrow.
      line += std::string(" => ") + (command != nullptr ? command : "-");
    }
    lines.push_back(line);
  }
  return lines;
}

struct nec_case {
  const char* name;
  // Passed to binding(): true keeps keys 150 and 151, false empties the list.
  bool key_line;
  std::vector<step> steps;
  std::vector<std::string> lines;
};

void PrintTo(const nec_case& c, std::ostream* out) { *out << c.name; }

class explained_nec_frames : public testing::TestWithParam<nec_case> {};

// Builds the settings anew for each case from its key_line, then compares text and commands
// together.
TEST_P(explained_nec_frames, run_their_own_commands_and_say_so) {
  EXPECT_EQ(explained_with(binding(GetParam().key_line), GetParam().steps),
            GetParam().lines);
}

// The expected line for a code with no command. The code is said without a leading zero but is
// padded to two digits in the line to be added: "4" gives "code 4" and "nec-04", while "7f" stays
// as it is in both. There is no newline at the end, since explained_with() has removed it.
std::string unbound(const std::string& code) {
  return "  nothing: code " + code +
         " of another kind of remote (NEC), not an Apple remote; a line "
         "\"nec-" +
         (code.size() == 1 ? "0" + code : code) +
         " COMMAND\" in the buttons file binds it";
}

// Both ends of the code range, the middle and two bound codes, 200 ms apart so that each is a
// press of its own. The last frame has f9 with check 07, which add up to 100 in hex and not ff, so
// it must run nothing although f9 is bound.
const std::vector<step> across_the_range{
    {0, nec(0x00)},
    {200, nec(0x04)},
    {400, nec(0x7F)},
    {600, nec(0xE1)},
    {800, nec(0xF9)},
    {1000, nec(0xFF)},
    {1200, remote_report{0x26, 0x7F, 0x80, 0xF9, 0x07}}};
// Matches across_the_range entry by entry. Two cases share it, which is what shows that a key line
// makes no difference to these frames.
const std::vector<std::string> across_the_range_lines{
    unbound("0"),
    unbound("4"),
    unbound("7f"),
    "  nec-e1, another kind of remote: runs louder => louder",
    "  nec-f9, another kind of remote: runs tv power => tv power",
    unbound("ff"),
    "  nothing: a damaged frame of another kind of remote (NEC): its code f9 "
    "and check 7 do not add up to ff"};

// Frames of the two kinds may interleave: play still counts its hold and volume-up still reaches
// repeat 5 of 5 with other frames in between, damaged ones included. These remotes send the whole
// code again while held, so only the gap tells a repeat from a new press: e1 after 110 ms is a
// repeat, f9 after 150 ms and e1 after 200 ms are new presses. A press with no repeat is let go at
// "held 0.00 s", however late the time step comes.
INSTANTIATE_TEST_SUITE_P(
    other_kinds_of_remote, explained_nec_frames,
    testing::Values(
        nec_case{"codes_across_the_range", false, across_the_range,
                 across_the_range_lines},
        // Named after the fault: with a key line, each was said to be a
        // remote with key CODE, another remote's.
        nec_case{"codes_across_the_range_with_a_key_line", true,
                 across_the_range, across_the_range_lines},
        nec_case{
            "during_an_apple_press_with_a_held_command",
            false,
            {{0, from(150, 0x04)},
             {50, nec(0xF9)},
             {110, keyless_repeat},
             {160, nec(0xF9)},
             {300, nec(0x04)},
             {360, {}}},
            {"  play, key 150: waits for its hold (0.30 s) or its "
             "release",
             "  nec-f9, another kind of remote: runs tv power => tv power",
             "  play, key 150: held 0.10 s",
             "  nec-f9, another kind of remote: repeat 1 of 5", unbound("4"),
             "  play, key 150: let go, held 0.10 s: runs mpc toggle => "
             "mpc toggle"}},
        nec_case{"during_a_held_apple_button",
                 true,
                 {{0, from(150, 0x0A)},
                  {50, nec(0xE1)},
                  {110, keyless_repeat},
                  {220, keyless_repeat},
                  {330, keyless_repeat},
                  {400, remote_report{0x26, 0x7F, 0x80, 0xE1, 0x00}},
                  {440, keyless_repeat},
                  {550, keyless_repeat}},
                 {"  volume-up, key 150: runs amixer -q set Master 5%+ => "
                  "amixer -q set Master 5%+",
                  "  nec-e1, another kind of remote: runs louder => louder",
                  "  volume-up, key 150: repeat 1 of 5",
                  "  volume-up, key 150: repeat 2 of 5",
                  "  volume-up, key 150: repeat 3 of 5",
                  "  nothing: a damaged frame of another kind of remote (NEC): "
                  "its code e1 and check 0 do not add up to ff",
                  "  volume-up, key 150: repeat 4 of 5",
                  "  volume-up, key 150: fires again at repeat 5 of 5: runs "
                  "amixer -q set Master 5%+ => amixer -q set Master 5%+"}},
        nec_case{"held_without_a_held_command_at_its_own_pace",
                 false,
                 {{0, nec(0xE1)},
                  {110, nec(0xE1)},
                  {220, nec(0xE1)},
                  {330, nec(0xE1)},
                  {530, nec(0xE1)}},
                 {"  nec-e1, another kind of remote: runs louder => louder",
                  "  nec-e1, another kind of remote: repeat 1 of 2",
                  "  nec-e1, another kind of remote: fires again at repeat 2 "
                  "of 2: runs louder => louder",
                  "  nec-e1, another kind of remote: repeat 1 of 2",
                  "  nec-e1, another kind of remote: runs louder => louder"}},
        nec_case{"held_with_a_held_command",
                 true,
                 {{0, nec(0xFB)},
                  {110, nec(0xFB)},
                  {220, nec(0xFB)},
                  {330, nec(0xFB)},
                  {440, nec(0xFB)},
                  {600, {}}},
                 {"  nec-fb, another kind of remote: waits for its hold "
                  "(0.30 s) or its release",
                  "  nec-fb, another kind of remote: held 0.10 s",
                  "  nec-fb, another kind of remote: held 0.21 s",
                  "  nec-fb, another kind of remote: held 0.32 s: runs mute "
                  "all => mute all",
                  "  nec-fb, another kind of remote: held 0.43 s, its held "
                  "command ran",
                  "  nec-fb, another kind of remote: let go after its hold"}},
        nec_case{"taps_of_a_button_with_a_held_command",
                 false,
                 {{0, nec(0xFB)},
                  {160, {}},
                  {300, nec(0xFB)},
                  {350, nec(0xF9)},
                  {500, nec(0xF9)}},
                 {"  nec-fb, another kind of remote: waits for its hold "
                  "(0.30 s) or its release",
                  "  nec-fb, another kind of remote: let go, held 0.00 s: "
                  "runs mute => mute",
                  "  nec-fb, another kind of remote: waits for its hold "
                  "(0.30 s) or its release",
                  "  nec-fb let go, runs mute; nec-f9, another kind of "
                  "remote: runs tv power => mute => tv power",
                  "  nec-f9, another kind of remote: runs tv power => tv "
                  "power"}},
        nec_case{"a_tap_let_go_by_a_code_with_no_command",
                 false,
                 {{0, nec(0xFB)}, {50, nec(0x04)}},
                 {"  nec-fb, another kind of remote: waits for its hold "
                  "(0.30 s) or its release",
                  "  nec-fb let go, runs mute; " + unbound("4").substr(2) +
                      " => mute"}}),
    [](const testing::TestParamInfo<nec_case>& case_info) {
      return std::string(case_info.param.name);
    });

// Commands of one remote beside every remote's: the remote with key 151
// has a menu, a play and a pace of volume up of its own; its play's held
// command is every remote's.
report_settings per_remote() {
  // Starts from the commands of every remote, so anything not overridden for key 151 below falls
  // back to them, and key 150 must not notice the overrides.
  report_settings s = settings();
  s.hold_time = milliseconds{300};
  own_commands* own = s.commands.make_own(151);
  // The second index picks the kind of press, with 0 for the plain one: play's "kodi select" is
  // expected at a tap, while a hold still runs "mpc stop".
  own->slots[static_cast<std::size_t>(button::menu)][0] = "kodi back";
  own->slots[static_cast<std::size_t>(button::play)][0] = "kodi select";
  // A pace of 1 fires again at each repeat. Only the pace is the remote's own here: the command it
  // repeats is every remote's amixer line.
  own->repeat_every[static_cast<std::size_t>(button::volume_up)] = 1;
  return s;
}

struct remote_case {
  const char* name;
  std::vector<step> steps;
  std::vector<std::string> lines;
};

void PrintTo(const remote_case& c, std::ostream* out) { *out << c.name; }

class explained_per_remote : public testing::TestWithParam<remote_case> {};

// Uses the same settings for all its cases, and explained_with() so that the command run is
// checked as well as the one named.
TEST_P(explained_per_remote, each_remote_runs_its_own_and_then_every_remotes) {
  EXPECT_EQ(explained_with(per_remote(), GetParam().steps), GetParam().lines);
}

// Each case sets key 151 against key 150 on the same button. Codes 0x0A and 0x0B are both
// volume-up, and 0x04 and 0x05 both play, so a press sent as 0x05 goes on with repeats sent as
// 0x04. Those repeats carry the key; the third brings the hold to 324 ms, past 300, and runs every
// remote's held command although the remote's tap command is its own.
INSTANTIATE_TEST_SUITE_P(
    commands_per_remote, explained_per_remote,
    testing::Values(
        remote_case{"its_own_and_every_remotes",
                    {{0, from(150, 0x02)},
                     {200, from(151, 0x02)},
                     {400, from(150, 0x0A)},
                     {600, from(151, 0x0B)}},
                    {"  menu, key 150: it has no command => -",
                     "  menu, key 151: runs kodi back => kodi back",
                     "  volume-up, key 150: runs amixer -q set Master 5%+ => "
                     "amixer -q set Master 5%+",
                     "  volume-up, key 151: runs amixer -q set Master 5%+ => "
                     "amixer -q set Master 5%+"}},
        remote_case{"its_own_pace",
                    {{0, from(151, 0x0A)},
                     {110, keyless_repeat},
                     {400, from(150, 0x0A)},
                     {510, keyless_repeat}},
                    {"  volume-up, key 151: runs amixer -q set Master 5%+ => "
                     "amixer -q set Master 5%+",
                     "  volume-up, key 151: fires again at repeat 1 of 1: runs "
                     "amixer -q set Master 5%+ => amixer -q set Master 5%+",
                     "  volume-up, key 150: runs amixer -q set Master 5%+ => "
                     "amixer -q set Master 5%+",
                     "  volume-up, key 150: repeat 1 of 5"}},
        remote_case{
            "its_own_tap_and_every_remotes_hold",
            {{0, from(151, 0x04)},
             {250, {}},
             {400, from(150, 0x04)},
             {650, {}},
             {800, from(151, 0x05)},
             {910, from(151, 0x04, 0x26)},
             {1020, from(151, 0x04, 0x26)},
             {1130, from(151, 0x04, 0x26)}},
            {"  play, key 151: waits for its hold (0.30 s) or its "
             "release",
             "  play, key 151: let go, held 0.00 s: runs kodi select "
             "=> kodi select",
             "  play, key 150: waits for its hold (0.30 s) or its "
             "release",
             "  play, key 150: let go, held 0.00 s: runs mpc toggle => "
             "mpc toggle",
             "  play, key 151: waits for its hold (0.30 s) or its "
             "release",
             "  play, key 151: held 0.10 s", "  play, key 151: held 0.21 s",
             "  play, key 151: held 0.32 s: runs mpc stop => mpc "
             "stop"}}),
    [](const testing::TestParamInfo<remote_case>& case_info) {
      return std::string(case_info.param.name);
    });

TEST(explained_reports, what_kelvo_does_not_act_on) {
  // One buffer serves all the calls, as each text is compared before the next call writes over it.
  explain_text buffer{};
  // Only this reason names a file, so it is given the path; the reasons below pass null for it.
  EXPECT_EQ(explain_not_acting(not_acting::stands_aside, "/etc/kelvo/buttons",
                               buffer),
            "  nothing: this kelvo stands aside for /etc/kelvo/buttons\n");
  EXPECT_EQ(explain_not_acting(not_acting::not_the_seats_user, nullptr, buffer),
            "  nothing: this kelvo's user is not the seat's\n");
  EXPECT_EQ(explain_not_acting(not_acting::another_kelvo, nullptr, buffer),
            "  nothing: another kelvo of this receiver acts on its presses\n");
  EXPECT_EQ(explain_not_acting(not_acting::comes_to_serve, nullptr, buffer),
            "  nothing: this kelvo comes to serve at this press, which "
            "another kelvo may have acted on: the next press acts\n");
  // A pending press dropped as kelvo stops acting.
  EXPECT_EQ(explain_dropped({find_button(0x04), press_kind::plain, 0, 150},
                            not_acting::stands_aside, "/etc/kelvo/buttons",
                            buffer),
            "  play, key 150: dropped before its release: this kelvo stands "
            "aside for /etc/kelvo/buttons\n");
  // With no button the action is known by its code, so it is named nec-f9 and has no key. The
  // Apple press above is the other way round: a button and key 150, with code 0.
  EXPECT_EQ(explain_dropped({nullptr, press_kind::plain, 0xF9, 0},
                            not_acting::not_the_seats_user, nullptr, buffer),
            "  nec-f9, another kind of remote: dropped before its release: "
            "this kelvo's user is not the seat's\n");
  // The time that ends nothing says nothing.
  EXPECT_EQ(explain_time(time_outcome{}, settings(), buffer), "");
}

}  // namespace
}  // namespace kelvo
