/*
 * Checks how reports from an infrared remote, five bytes each, are turned into commands to run, by
 * feeding lists of them to interpret_report() and comparing what comes out with a list of expected
 * events. Two drivers stand in for the program's loop: run() spaces the reports evenly and looks
 * at verdicts and re-fire traces, while run_timed() gives each report its own time and also wakes
 * for deadlines through next_deadline() and interpret_time(). Both hand the state from one outcome
 * to the next call, so the order of the reports decides the result. Small helpers build the
 * reports and settings, and tables of named cases go through the drivers. The tests near the end
 * call the functions directly, for the deadlines, a press left to another kelvo, the low-battery
 * interval, the button table and the trace format.
 */
#include "remote/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace kelvo {
namespace {

// The first byte of a report tells a press from its repeats. Zero serves here as a kind that is
// not the repeat marker; the aluminium remote's fresh reports carry 0x25 there and are read as
// presses too.
constexpr std::uint8_t fresh = 0x00;
constexpr std::uint8_t held = repeat_marker;

// The arguments come in the order the cases vary them, not in the order of the bytes: code is the
// second argument but the last byte, and pairing is the last argument but the third byte. So
// make(fresh, 0x00, 0x9C, 0xE0) builds 0 0 e0 9c 0, a pairing report of key 156. A key of zero
// makes a keyless report.
remote_report make(std::uint8_t kind, std::uint8_t code, std::uint8_t key = 0,
                   std::uint8_t pairing = 0) {
  return {kind, 0x00, pairing, key, code};
}

std::string text_of(const remote_report& report) {
  report_text buffer{};
  // The text is put into a string of its own before the function returns, because the buffer it is
  // formatted into ends here. It still has the newline that closes a trace line.
  return std::string(format_report(report, buffer));
}

// A report as the aluminium remote with key 150 sends it.
remote_report aluminium(std::uint8_t code, std::uint8_t kind = 0x25,
                        std::uint8_t key = 0x96) {
  // The trace prints the bytes in this order, so with the default kind and key a code of 0x0A
  // shows up in the expected events as "25 87 ee 96 a".
  return {kind, 0x87, 0xEE, key, code};
}
// Differs from a press of the same remote in its third byte alone, so the code byte here names no
// button: message(0x02) must not run menu. The cases expect codes 0x06, 0x07 and 0x0F to mean a
// low battery, and 0x02, 0x05 and 0x0C to be plain messages.
remote_report message(std::uint8_t code, std::uint8_t key = 0x96) {
  return {0x25, 0x87, pairing_marker, key, code};
}

// A frame of another kind of remote (an NEC one: a TV's, say), whole or
// with the check given.
remote_report nec(std::uint8_t code) {
  // The first byte is the same as that of an Apple repeat, so the first byte alone cannot tell the
  // two apart. The last byte is the complement of the code: 0xF9 gives 0x06. The complement is
  // computed as an int, so it has to be cast back before it may stand in a braced list of bytes.
  return {repeat_marker, 0x7F, 0x80, code,
          static_cast<std::uint8_t>(~code & 0xFF)};
}
// With a check that is not the complement of the code, the frame must be reported as damaged:
// nec(0x04, 0x07) is, since the complement of 0x04 is 0xFB.
remote_report nec(std::uint8_t code, std::uint8_t check) {
  return {repeat_marker, 0x7F, 0x80, code, check};
}

std::string hex_of(std::uint8_t byte) {
  // Room for two hex digits and the closing zero, with one byte to spare. No leading zero is
  // written, so 4 gives "4" and 0xF9 gives "f9".
  std::array<char, 4> text{};
  std::snprintf(text.data(), text.size(), "%x", unsigned{byte});
  return text.data();
}

std::string name_of(const button_action& action) {
  // An action without a table entry stands for a code of another kind of remote, so the entry must
  // be checked before its name is read. The name is the button's, never the command text from the
  // settings: a case that sets volume up to "up" still expects "volume up".
  std::string name = action.entry != nullptr ? std::string(action.entry->name)
                                             : "nec-" + hex_of(action.code);
  // The suffix keeps the two commands of one button apart, so a hold that ran the plain command
  // would fail its case.
  if (action.kind == press_kind::held) name += ".held";
  return name;
}

// Runs reports through interpret_report() the way the loop does and writes
// down what the loop would do: "play" for a command run, "drop", "repeat
// <bytes>" for a re-fire trace, "pair <key>" for the end of pairing mode,
// "message" for the remote's own message and "battery <key>" for a low
// battery. Without held commands time plays no part; each report comes
// 110 ms after the one before.
std::vector<std::string> run(const std::vector<remote_report>& reports,
                             const report_settings& options) {
  std::vector<std::string> events;
  // Starts empty for each case. Repeats that come before any press therefore re-fire a report of
  // zeroes, which is what "repeat 0 0 0 0 0" in the cases means.
  repeat_state state;
  milliseconds now{0};
  for (const remote_report& report : reports) {
    const report_outcome outcome =
        interpret_report(state, report, options, now);
    now += milliseconds{110};
    // These checks hold after each report of each case, whatever its verdict. The trace flag
    // follows the verbose setting even for a dropped report. The repeat count must stay below the
    // largest pace a button can have, so a counter that is not taken back at a re-fire shows up
    // here, even if the events look right.
    EXPECT_EQ(outcome.trace, options.verbose);
    EXPECT_GE(outcome.next.repeat_count, 0);
    EXPECT_LT(outcome.next.repeat_count, most_repeats_per_refire);
    // The new state is taken before anything is written down, because the re-fire trace below
    // reads the last report from it.
    state = outcome.next;
    switch (outcome.verdict) {
      // Pairing ends the loop, so the reports after it must not be read. In
      // pairing_report_ends_pairing_mode a play press follows the pairing report, and no "play" is
      // expected. The key is written in decimal: 0x9C becomes "pair 156".
      case report_verdict::pairing_key_found:
        events.push_back("pair " + std::to_string(outcome.remote_key));
        return events;
      // Three different reasons for ignoring a report share one word here, so a case with "drop"
      // does not show which one applied. Tests that care about the reason compare the verdict
      // itself.
      case report_verdict::other_remote:
      case report_verdict::not_its_press:
      case report_verdict::another_kelvos:
        events.emplace_back("drop");
        break;
      case report_verdict::remote_message:
        events.emplace_back("message");
        break;
      case report_verdict::low_battery:
        events.push_back("battery " + std::to_string(outcome.remote_key));
        break;
      case report_verdict::code_press:
        // The code is the fourth byte in these frames, where an Apple report has its key. It is
        // written in hex: nec(0x00) gives "nec 0".
        events.push_back("nec " + hex_of(report[3]));
        break;
      case report_verdict::code_repeat:
        events.push_back("nec " + hex_of(report[3]) + " held");
        break;
      case report_verdict::code_damaged:
        events.emplace_back("damaged");
        break;
      // These verdicts write nothing of their own. What a press or a repeat causes shows through
      // the trace and the actions below, and a report without a button leaves no event at all, so
      // code 0x20 has no entry in the expected list.
      case report_verdict::no_button:
      case report_verdict::press:
      case report_verdict::repeat:
        break;
    }
    if (outcome.verdict == report_verdict::press) {
      EXPECT_NE(outcome.pressed, nullptr);
    }
    // The trace goes before the actions of the same report, so a re-fire always reads as "repeat 0
    // 0 0 0 4" and then "play". It can also stand alone: re-firing a button's first frame, 0x5C,
    // is traced but runs nothing. The newline is taken off so that the expected lines can be
    // written without it.
    if (outcome.trace_refire) {
      std::string line = text_of(state.last_report);
      line.pop_back();
      events.push_back("repeat " + line);
    }
    for (const button_action& action : outcome.run) {
      events.push_back(name_of(action));
    }
  }
  return events;
}

// With the default code and key these are the repeats that say neither which button is held nor
// which remote sent them, so they can only be tied to the last press. The count must not be
// negative, as it is converted to an unsigned size.
std::vector<remote_report> repeats(int count, std::uint8_t code = 0x00,
                                   std::uint8_t key = 0) {
  return std::vector<remote_report>(static_cast<std::size_t>(count),
                                    make(held, code, key));
}

// Strings the parts together in the order given, so that a case can mix single presses with runs
// of repeats. An empty part adds nothing.
std::vector<remote_report> join(std::vector<std::vector<remote_report>> parts) {
  std::vector<remote_report> all;
  for (const auto& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Verbose settings make each re-fire leave a "repeat" line in the events. The same reports under a
// plain report_settings{} give the commands alone.
report_settings verbose_options() {
  report_settings options;
  options.verbose = true;
  return options;
}

// A key of zero adds no key, which leaves the filter off rather than binding to remote zero.
// Tracing is on in either case, so the expected lists of these cases contain the "repeat" lines.
report_settings keyed(std::uint8_t key, bool pairing = false) {
  report_settings options = verbose_options();
  if (key != 0) options.keys.add(key);
  options.pairing_mode = pairing;
  return options;
}

// The keys 150 and 151 are 0x96 and 0x97, which is how the two remotes are told apart in the
// traces: "25 87 ee 96 a" and "25 87 ee 97 a".
report_settings two_remotes() {
  report_settings options = keyed(150);
  options.keys.add(151);
  options.commands.at(button::volume_up, press_kind::plain) = "up";
  return options;
}

// Sets after how many repeats each volume button fires again. With 1 and 2, three repeats of
// volume up fire three times and four of volume down fire twice, while play keeps firing at each
// fifth. Zero sets no pace: repeats that carry the button's own code then fire every time. Values
// have to fit in one byte.
report_settings repeating_every(int up, int down) {
  report_settings options = verbose_options();
  options.repeat_every[static_cast<std::size_t>(button::volume_up)] =
      static_cast<std::uint8_t>(up);
  options.repeat_every[static_cast<std::size_t>(button::volume_down)] =
      static_cast<std::uint8_t>(down);
  return options;
}

// The centre button counts as a button of its own only when it has a command; otherwise the same
// reports are expected to run play. Cases that differ only in using this or verbose_options() show
// the two sides of that rule.
report_settings with_centre(std::uint8_t key = 0) {
  report_settings options = keyed(key);
  options.commands.at(button::centre, press_kind::plain) = "c";
  return options;
}

struct sequence_case {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores, and it
  // must differ from the other names in the same instantiation.
  const char* name;
  std::vector<remote_report> reports;
  report_settings options;
  std::vector<std::string> expected;
};

// GoogleTest finds this by the type of its argument, so it has to stay in the namespace of the
// struct. Failures then name the case instead of dumping the bytes of the whole struct.
void PrintTo(const sequence_case& c, std::ostream* out) { *out << c.name; }

class report_sequence : public testing::TestWithParam<sequence_case> {};

// Compares the whole list of events, so an extra event, a missing one or a changed order fails the
// case.
TEST_P(report_sequence, does_what_the_loop_must) {
  EXPECT_EQ(run(GetParam().reports, GetParam().options), GetParam().expected);
}

// By default a held button fires again at each fifth repeat: one press and fifteen repeats run
// play four times. A repeat that carries a code fires that button and is counted as well, so after
// four repeats with menu's code the next keyless one re-fires play. A fresh report starts the
// count again, while dropped reports and the remote's own messages leave it alone. Keyless repeats
// belong to whoever pressed last: after a press of a filtered remote they are dropped until the
// bound one presses again.
INSTANTIATE_TEST_SUITE_P(
    held_buttons_and_filters, report_sequence,
    testing::Values(
        sequence_case{"fifth_repeat_refires_the_fresh_button",
                      join({{make(fresh, 0x04)}, repeats(5)}),
                      verbose_options(),
                      {"play", "repeat 0 0 0 0 4", "play"}},
        sequence_case{"every_fifth_repeat_refires_again",
                      join({{make(fresh, 0x04)}, repeats(15)}),
                      report_settings{},
                      {"play", "play", "play", "play"}},
        sequence_case{"refire_is_traced_only_with_verbose",
                      join({{make(fresh, 0x0A)}, repeats(5)}),
                      report_settings{},
                      {"volume up", "volume up"}},
        sequence_case{"repeat_with_its_own_button_code_fires_it",
                      join({{make(fresh, 0x04)}, repeats(4, 0x02), repeats(1)}),
                      verbose_options(),
                      {"play", "menu", "menu", "menu", "menu",
                       "repeat 0 0 0 0 4", "play"}},
        sequence_case{"repeats_before_any_fresh_report_refire_zeroes",
                      repeats(5),
                      verbose_options(),
                      {"repeat 0 0 0 0 0"}},
        sequence_case{"fresh_report_without_button_resets_and_is_refired",
                      join({{make(fresh, 0x04)},
                            repeats(3),
                            {make(fresh, 0x20)},
                            repeats(5)}),
                      verbose_options(),
                      {"play", "repeat 0 0 0 0 20"}},
        sequence_case{"fresh_report_restarts_the_count",
                      join({{make(fresh, 0x04)},
                            repeats(3),
                            {make(fresh, 0x06)},
                            repeats(4)}),
                      verbose_options(),
                      {"play", "forward"}},
        sequence_case{"other_key_is_dropped_and_not_counted",
                      join({{make(fresh, 0x04, 7)},
                            repeats(4, 0x00, 7),
                            {make(held, 0x00, 8), make(fresh, 0x06, 8)},
                            repeats(1, 0x00, 7)}),
                      keyed(7),
                      {"play", "drop", "drop", "repeat 0 0 0 7 4", "play"}},
        sequence_case{"keyless_repeats_follow_the_bound_press",
                      join({{make(fresh, 0x0A, 7)}, repeats(10)}),
                      keyed(7),
                      {"volume up", "repeat 0 0 0 7 a", "volume up",
                       "repeat 0 0 0 7 a", "volume up"}},
        sequence_case{
            "keyless_repeats_of_another_remote_are_dropped",
            join({repeats(1),
                  {make(fresh, 0x0A, 7)},
                  repeats(2),
                  {make(fresh, 0x0C, 8)},
                  repeats(5),
                  {make(fresh, 0x0A, 7)},
                  repeats(5)}),
            keyed(7),
            {"drop", "volume up", "drop", "drop", "drop", "drop", "drop",
             "drop", "volume up", "repeat 0 0 0 7 a", "volume up"}},
        sequence_case{"no_key_means_no_filter",
                      {make(fresh, 0x0C, 1), make(fresh, 0x0D, 200)},
                      report_settings{},
                      {"volume down", "volume down"}},
        sequence_case{"pairing_report_ends_pairing_mode",
                      {make(fresh, 0x08), make(fresh, 0x00, 0x9C, 0xE0),
                       make(fresh, 0x04)},
                      keyed(0, true),
                      {"backward", "pair 156"}},
        sequence_case{"pairing_comes_before_the_key_filter",
                      {make(fresh, 0x04, 3), make(fresh, 0x00, 0xC8, 0xE0)},
                      keyed(9, true),
                      {"drop", "pair 200"}},
        sequence_case{
            "remote_messages_run_nothing_outside_pairing_mode",
            {message(0x02), message(0x05), message(0x06), message(0x0F, 0xCA),
             message(0x0C)},
            verbose_options(),
            {"message", "message", "battery 150", "battery 202", "message"}},
        sequence_case{
            "remote_message_leaves_a_held_button_alone",
            join(
                {{make(fresh, 0x04)}, repeats(4), {message(0x07)}, repeats(1)}),
            verbose_options(),
            {"play", "battery 150", "repeat 0 0 0 0 4", "play"}},
        sequence_case{"another_remotes_message_is_dropped",
                      {message(0x06, 9), message(0x06, 7)},
                      keyed(7),
                      {"drop", "battery 7"}},
        sequence_case{"each_remotes_presses_with_several_keys",
                      {aluminium(0x0A, 0x25, 150), aluminium(0x0A, 0x25, 151),
                       aluminium(0x0A, 0x25, 152)},
                      two_remotes(),
                      {"volume up", "volume up", "drop"}},
        sequence_case{
            "each_remotes_repeats_belong_to_its_own_press",
            join({{aluminium(0x0A, 0x25, 150)},
                  {aluminium(0x0A, held, 151), aluminium(0x0A, held, 152)},
                  repeats(5, 0x00, 150),
                  {aluminium(0x0A, 0x25, 151)},
                  repeats(5)}),
            two_remotes(),
            {"volume up", "drop", "drop", "repeat 25 87 ee 96 a", "volume up",
             "volume up", "repeat 25 87 ee 97 a", "volume up"}},
        // Named after the fault: without a key line, another remote's
        // held button counted towards this remote's press.
        sequence_case{
            "each_remotes_repeats_belong_to_its_own_press_without_a_key",
            join({{aluminium(0x0A, 0x25, 151), aluminium(0x0A, held, 151),
                   aluminium(0x04, 0x25, 150), aluminium(0x0A, held, 151),
                   aluminium(0x0A, held, 151)},
                  repeats(5)}),
            verbose_options(),
            {"volume up", "volume up", "play", "drop", "drop",
             "repeat 25 87 ee 96 4", "play"}},
        // Named after the fault: repeats that carry the button's code fired
        // at every repeat, whatever NAME.repeat said.
        sequence_case{
            "coded_repeats_keep_the_pace_of_name_repeat",
            join({{aluminium(0x0A)},
                  std::vector<remote_report>(5, aluminium(0x0A, held)),
                  {aluminium(0x0C)},
                  std::vector<remote_report>(2, aluminium(0x0C, held))}),
            repeating_every(2, 0),
            {"volume up", "repeat 25 87 ee 96 a", "volume up",
             "repeat 25 87 ee 96 a", "volume up", "volume down", "volume down",
             "volume down"}},
        sequence_case{
            "repeats_to_fire_again_by_button",
            join({{make(fresh, 0x0A)},
                  repeats(3),
                  {make(fresh, 0x0C)},
                  repeats(4),
                  {make(fresh, 0x04)},
                  repeats(5)}),
            repeating_every(1, 2),
            {"volume up", "repeat 0 0 0 0 a", "volume up", "repeat 0 0 0 0 a",
             "volume up", "repeat 0 0 0 0 a", "volume up", "volume down",
             "repeat 0 0 0 0 c", "volume down", "repeat 0 0 0 0 c",
             "volume down", "play", "repeat 0 0 0 0 4", "play"}}),
    [](const testing::TestParamInfo<sequence_case>& case_info) {
      // Without this function the cases would be numbered, and a new case in the middle would
      // rename those after it.
      return std::string(case_info.param.name);
    });

// Named after the fault: a TV remote's frames, 26 7f 80 CODE ~CODE, were
// taken for the Apple remote's repeats that carry a code, so that its power
// button (f9, check 06) ran forward and its mute (fb, check 04) play, and
// the others counted towards a re-fire of the last Apple press.
INSTANTIATE_TEST_SUITE_P(
    other_kinds_of_remote, report_sequence,
    testing::Values(
        sequence_case{"nec_frames_are_no_apple_button_and_no_pairing_key",
                      {nec(0xF9), nec(0xFB), nec(0x00), nec(0x04), nec(0xFF),
                       nec(0x02, 0x02), make(fresh, 0x00, 0x9C, 0xE0)},
                      keyed(0, true),
                      {"nec f9", "nec fb", "nec 0", "nec 4", "nec ff",
                       "damaged", "pair 156"}},
        sequence_case{"nec_frames_pass_a_key_filter_and_run_no_apple_button",
                      {nec(0xE1), nec(0x0A, 0x0A), aluminium(0x04)},
                      keyed(150),
                      {"nec e1", "damaged", "play"}},
        sequence_case{"nec_frames_count_towards_no_refire_of_an_apple_press",
                      join({{make(fresh, 0x04)},
                            repeats(4),
                            {nec(0xE1), nec(0xF9), nec(0x04, 0x07)},
                            repeats(1),
                            {nec(0xF5)},
                            repeats(4)}),
                      verbose_options(),
                      {"play", "nec e1", "nec f9", "damaged",
                       "repeat 0 0 0 0 4", "play", "nec f5"}},
        sequence_case{
            "keyless_repeats_after_an_nec_frame_stay_the_apple_press",
            join({{aluminium(0x0A)}, {nec(0xE9)}, repeats(5)}),
            keyed(150),
            {"volume up", "nec e9", "repeat 25 87 ee 96 a", "volume up"}}),
    [](const testing::TestParamInfo<sequence_case>& case_info) {
      return std::string(case_info.param.name);
    });

// The aluminium remote sends two frames for its middle buttons: 0x5C or 0x5D, then 0x04 or 0x05,
// is the centre, and 0x5E or 0x5F, then the same second frame, is play. The first frame runs
// nothing but must be remembered for the very next report. After 5c, 06, 04 the last one is plain
// play, while after 5c, 5c, 04 it is the centre. Reports of a filtered remote and the remote's own
// messages in between do not count as the next report. Repeats of a held centre stay the centre,
// even when they carry play's code.
INSTANTIATE_TEST_SUITE_P(
    aluminium_remote, report_sequence,
    testing::Values(
        sequence_case{"centre_runs_its_own_command",
                      {aluminium(0x5C), aluminium(0x05)},
                      with_centre(),
                      {"centre"}},
        sequence_case{"centre_without_its_command_is_play",
                      {aluminium(0x5D), aluminium(0x04)},
                      verbose_options(),
                      {"play"}},
        sequence_case{"play_pause_and_the_white_play_stay_play",
                      {aluminium(0x5E), aluminium(0x04), aluminium(0x5F),
                       aluminium(0x05), aluminium(0x04)},
                      with_centre(),
                      {"play", "play", "play"}},
        sequence_case{"first_frame_alone_runs_nothing_even_refired",
                      join({{aluminium(0x5C)}, repeats(5)}),
                      with_centre(),
                      {"repeat 25 87 ee 96 5c"}},
        sequence_case{
            "first_frame_is_forgotten_after_any_other_report",
            {aluminium(0x5C), aluminium(0x06), aluminium(0x04), aluminium(0x5C),
             make(held, 0x00), aluminium(0x04), aluminium(0x5C),
             aluminium(0x5C), aluminium(0x04), aluminium(0x04)},
            with_centre(),
            {"forward", "play", "play", "centre", "play"}},
        sequence_case{"second_frame_must_come_from_the_same_remote",
                      {aluminium(0x5C), aluminium(0x04, 0x25, 0x09)},
                      with_centre(),
                      {"play"}},
        sequence_case{"other_remote_and_messages_between_the_frames_are_"
                      "not_there",
                      {aluminium(0x5C), aluminium(0x02, 0x25, 0x09),
                       message(0x06), aluminium(0x05)},
                      with_centre(0x96),
                      {"drop", "battery 150", "centre"}},
        sequence_case{"held_centre_refires_the_centre",
                      join({{aluminium(0x5C), aluminium(0x04)}, repeats(10)}),
                      with_centre(),
                      {"centre", "repeat 25 87 ee 96 4", "centre",
                       "repeat 25 87 ee 96 4", "centre"}},
        sequence_case{"held_centre_repeats_carrying_play_fire_the_centre",
                      {aluminium(0x5C), aluminium(0x04), aluminium(0x04, held),
                       aluminium(0x05, held), aluminium(0x02, held)},
                      with_centre(0x96),
                      {"centre", "centre", "centre", "menu"}},
        sequence_case{"held_play_pause_stays_play",
                      {aluminium(0x5E), aluminium(0x04), aluminium(0x04, held),
                       aluminium(0x04, held)},
                      with_centre(),
                      {"play", "play", "play"}},
        sequence_case{"held_centre_without_its_command_is_play",
                      join({{aluminium(0x5C), aluminium(0x04)}, repeats(5)}),
                      verbose_options(),
                      {"play", "repeat 25 87 ee 96 4", "play"}},
        sequence_case{"next_fresh_report_ends_the_centre",
                      join({{aluminium(0x5C), aluminium(0x04), aluminium(0x04)},
                            repeats(5)}),
                      with_centre(),
                      {"centre", "play", "repeat 25 87 ee 96 4", "play"}}),
    [](const testing::TestParamInfo<sequence_case>& case_info) {
      return std::string(case_info.param.name);
    });

// A report at the moment it comes, for the interpretation of presses with
// a held command.
struct timed_report {
  // Milliseconds on the clock that run_timed() starts at zero. The reports are read in the order
  // of the list, which is not sorted by time.
  int at_ms;
  remote_report report;
};

// A button held from `from` to `until`: its fresh report, then a repeat
// every 110 ms, as the remote sends them, but for those at `lost` (lost in
// the air).
std::vector<timed_report> held_press(remote_report first, int from, int until,
                                     remote_report repeat = make(held, 0),
                                     std::vector<int> lost = {}) {
  std::vector<timed_report> reports{{from, first}};
  // The end is included if it falls on a step: from 0 until 770 gives seven repeats, the last one
  // at 770. From 1000 until 1000 gives the press alone.
  for (int at = from + 110; at <= until; at += 110) {
    // A lost report is matched by its exact time, so the times have to lie on the 110 ms steps
    // counted from the press. Any other value removes nothing. The later repeats keep their times,
    // as the gap only leaves one out.
    if (std::find(lost.begin(), lost.end(), at) == lost.end()) {
      reports.push_back({at, repeat});
    }
  }
  return reports;
}

// The counterpart of join() for timed reports. It joins the lists as they are and neither sorts
// them nor shifts their times, so each part must already give its times on the common clock.
std::vector<timed_report> join(std::vector<std::vector<timed_report>> parts) {
  std::vector<timed_report> all;
  for (const auto& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A stretch of time in which kelvo does not run (stopped, or a busy
// machine): what comes meanwhile waits for its end.
struct stall {
  int from_ms;
  // The first moment at which kelvo runs again, so the stall covers from_ms but not until_ms.
  int until_ms;
};

// Runs timed reports through the interpretation the way the loop does: it
// wakes for each report and at each deadline that comes before it, but
// during a stall it wakes only at its end, and then reads the reports that
// came meanwhile before it takes any deadline. Writes down each command
// run as "NAME@MS" or "NAME.held@MS", MS when it ran, and "drop" for a
// dropped report.
std::vector<std::string> run_timed(const std::vector<timed_report>& reports,
                                   const report_settings& settings,
                                   const std::vector<stall>& stalls = {}) {
  // Gives the time at which something due at a moment is really handled. With a stall from 50 to
  // 350, a report sent at 110 is read at 350, while one sent at 350 is read on time. An end that
  // falls into another stall is not moved again.
  const auto awake = [&](milliseconds at) {
    for (const stall& s : stalls) {
      if (at.count() >= s.from_ms && at.count() < s.until_ms) {
        return milliseconds{s.until_ms};
      }
    }
    return at;
  };
  std::vector<std::string> events;
  repeat_state state;
  const auto record = [&events](const action_list& run, milliseconds at) {
    for (const button_action& action : run) {
      events.push_back(name_of(action) + "@" + std::to_string(at.count()));
    }
  };
  // Takes the deadlines that fall before the next report is read. The deadline is asked for again
  // after each wake, because interpret_time() may have ended the press. The limit of 100 wakes
  // turns a deadline that never goes away into a failed test instead of an endless loop. Without a
  // read time it goes on until no deadline is left.
  const auto wait_until = [&](std::optional<milliseconds> read_at) {
    for (int wakes = 0; wakes < 100; ++wakes) {
      const std::optional<milliseconds> deadline = next_deadline(state);
      if (!deadline) return;
      const milliseconds wake = awake(*deadline);
      // Reports already queued are read before the deadline is taken.
      if (read_at && wake >= *read_at) return;
      // The time passed on is the wake-up time, not the deadline. After a stall the interpretation
      // therefore sees how late it is, and the event carries the time at which the command really
      // ran.
      const time_outcome outcome = interpret_time(state, settings, wake);
      state = outcome.next;
      record(outcome.run, wake);
    }
    ADD_FAILURE() << "the deadlines never end";
  };
  for (const timed_report& timed : reports) {
    const milliseconds read_at = awake(milliseconds{timed.at_ms});
    // Deadlines before the report come first, as they may end the press. A tap at 0 whose next
    // report comes at 1000 must already have run at 250.
    wait_until(read_at);
    const report_outcome outcome =
        interpret_report(state, timed.report, settings, read_at);
    state = outcome.next;
    // Only these two verdicts are written down. Reports of other kinds, such as the frames of an
    // NEC remote, leave no event here, so their cases show by the times of the commands that the
    // press was not disturbed.
    if (outcome.verdict == report_verdict::other_remote ||
        outcome.verdict == report_verdict::not_its_press) {
      events.emplace_back("drop");
    }
    record(outcome.run, read_at);
  }
  // After the last report the remaining deadlines are taken, which lets a final tap run its
  // command at its release. The check that follows makes sure that no press stays pending in any
  // case.
  wait_until(std::nullopt);
  EXPECT_EQ(state.pending.entry, nullptr);
  return events;
}

// play and centre with a command for a short press and one for a hold,
// menu with a held command alone, volume up with its own alone.
report_settings with_held(std::uint8_t key = 0, int hold_ms = 1000) {
  report_settings settings;
  if (key != 0) settings.keys.add(key);
  // The default of one second needs ten repeats, as nine make only 0.97 s of frames. With 300 ms
  // the third repeat is enough: 324 ms of frames, read 330 ms after the press.
  settings.hold_time = milliseconds{hold_ms};
  settings.commands.at(button::play, press_kind::plain) = "toggle";
  settings.commands.at(button::play, press_kind::held) = "stop";
  settings.commands.at(button::centre, press_kind::plain) = "select";
  settings.commands.at(button::centre, press_kind::held) = "context";
  // No plain command is set for menu, so a tap of it must run nothing at all, but it still has to
  // wait for the release to know that it was not a hold. Volume up is the opposite: without a held
  // command there is nothing to wait for, and it fires at the press.
  settings.commands.at(button::menu, press_kind::held) = "off";
  settings.commands.at(button::volume_up, press_kind::plain) = "louder";
  return settings;
}

struct timed_case {
  const char* name;
  std::vector<timed_report> reports;
  report_settings settings;
  std::vector<std::string> expected;
  // Empty unless a case gives it, so that most cases can leave it out.
  std::vector<stall> stalls = {};
};

void PrintTo(const timed_case& c, std::ostream* out) { *out << c.name; }

class held_button : public testing::TestWithParam<timed_case> {};

// The times are part of the expected strings, so a right command that runs at the wrong moment
// fails as well.
TEST_P(held_button, runs_one_command_per_press) {
  EXPECT_EQ(
      run_timed(GetParam().reports, GetParam().settings, GetParam().stalls),
      GetParam().expected);
}

const remote_report play_press = aluminium(0x04);
// Carries play's code and the remote's key, unlike the keyless repeats that held_press() sends by
// default. Both kinds have to count towards the hold in the same way.
const remote_report coded_play_repeat = aluminium(0x04, held);

// The remote's repeats come 110 ms apart here: a hold of one second shows
// at the tenth (1.08 s of frames), which comes 1.1 s after the press; a
// press ends 250 ms after its last report.
INSTANTIATE_TEST_SUITE_P(
    presses, held_button,
    testing::Values(
        timed_case{"tap_runs_its_own_command_at_the_release",
                   {{0, play_press}},
                   with_held(),
                   {"play@250"}},
        timed_case{"short_press_with_repeats_is_a_tap",
                   held_press(play_press, 0, 770),
                   with_held(),
                   {"play@1020"}},
        timed_case{"hold_runs_the_held_command_once_when_its_repeats_show_it",
                   held_press(play_press, 0, 2500),
                   with_held(),
                   {"play.held@1100"}},
        timed_case{
            "hold_then_another_press",
            join({held_press(play_press, 0, 1500), {{1550, aluminium(0x0A)}}}),
            with_held(),
            {"play.held@1100", "volume up@1550"}},
        timed_case{"tap_then_another_press_at_once",
                   {{0, play_press}, {40, aluminium(0x0B)}},
                   with_held(),
                   {"play@40", "volume up@40"}},
        timed_case{"two_quick_taps_run_twice",
                   {{0, play_press}, {90, aluminium(0x05)}},
                   with_held(),
                   {"play@90", "play@340"}},
        timed_case{"held_command_alone_a_tap_runs_nothing",
                   join({{{0, aluminium(0x02)}},
                         held_press(aluminium(0x03), 500, 2000)}),
                   with_held(),
                   {"menu.held@1600"}},
        timed_case{"button_without_held_command_fires_at_once_and_every_fifth",
                   held_press(aluminium(0x0A), 0, 1100),
                   with_held(),
                   {"volume up@0", "volume up@550", "volume up@1100"}},
        timed_case{"hold_time_from_the_settings",
                   held_press(play_press, 0, 600),
                   with_held(0, 300),
                   {"play.held@330"}},
        timed_case{"coded_repeats_count_towards_the_hold",
                   held_press(play_press, 0, 1500, coded_play_repeat),
                   with_held(0x96),
                   {"play.held@1100"}},
        timed_case{"keyless_repeats_of_the_bound_remote_count",
                   held_press(play_press, 0, 1500),
                   with_held(0x96),
                   {"play.held@1100"}},
        timed_case{
            "keyless_repeats_after_a_dropped_press_do_not",
            join({{{0, play_press}},
                  held_press(aluminium(0x04, 0x25, 0x09), 50, 1500)}),
            with_held(0x96),
            {"drop", "drop", "play@250", "drop", "drop", "drop", "drop", "drop",
             "drop", "drop", "drop", "drop", "drop", "drop", "drop"}},
        timed_case{"centre_tap_and_hold",
                   join({{{0, aluminium(0x5C)}, {5, aluminium(0x05)}},
                         held_press(aluminium(0x5D), 1000, 1000),
                         held_press(aluminium(0x04), 1005, 2500)}),
                   with_held(),
                   {"centre@255", "centre.held@2105"}},
        timed_case{"aluminium_play_pause_is_play",
                   join({{{0, aluminium(0x5E)}},
                         held_press(aluminium(0x04), 5, 1500)}),
                   with_held(),
                   {"play.held@1105"}},
        // kelvo reads late: the remote's own count says how long.
        timed_case{"a_tap_read_late_is_a_tap",
                   held_press(play_press, 0, 110),
                   with_held(0, 300),
                   {"play@600"},
                   {{50, 350}}},
        timed_case{"a_tap_read_in_a_burst_after_a_stall_is_a_tap",
                   held_press(play_press, 0, 450),
                   with_held(),
                   {"play@2250"},
                   {{0, 2000}}},
        timed_case{"a_hold_read_late_is_held_once_its_repeats_are_read",
                   held_press(play_press, 0, 2500),
                   with_held(),
                   {"play.held@1500"},
                   {{300, 1500}}},
        timed_case{"one_frame_lost_in_the_air_ends_no_press",
                   held_press(play_press, 0, 2000, make(held, 0), {550}),
                   with_held(),
                   {"play.held@1210"}},
        // Another kind of remote's frames are no reports of the press:
        // they neither hold it nor keep it from its release.
        timed_case{"nec_frames_do_not_hold_a_press",
                   join({{{0, play_press}},
                         held_press(nec(0xF9), 50, 1500, nec(0xF9))}),
                   with_held(),
                   {"play@250"}},
        timed_case{"nec_frames_do_not_end_a_hold",
                   join({held_press(play_press, 0, 1500),
                         {{1210, nec(0xFB)}, {1220, nec(0xFB, 0)}}}),
                   with_held(),
                   {"play.held@1100"}},
        timed_case{"two_frames_lost_end_the_press",
                   held_press(play_press, 0, 2000, make(held, 0), {550, 660}),
                   with_held(),
                   {"play@690"}}),
    [](const testing::TestParamInfo<timed_case>& case_info) {
      return std::string(case_info.param.name);
    });

// The clock only ends a press: while one is pending the loop wakes for its
// release, soon enough that a tap's command runs within half a second of
// its last report, and late enough that one lost frame ends nothing;
// otherwise it waits for a report alone.
TEST(held_button, waits_only_while_a_press_is_pending) {
  const report_settings settings = with_held();
  repeat_state state;
  EXPECT_EQ(next_deadline(state), std::nullopt);
  // A press of a button without a held command sets no deadline.
  state =
      interpret_report(state, aluminium(0x0A), settings, milliseconds{0}).next;
  EXPECT_EQ(next_deadline(state), std::nullopt);
  // The first round is the press at 100 and the second a repeat at 950, and the release must move
  // with the later report. The state is never passed through interpret_time() in between, so the
  // press is still pending at 950 although its first deadline has gone by.
  for (const int last_report_ms : {100, 950}) {
    state = interpret_report(state,
                             last_report_ms == 100 ? play_press : make(held, 0),
                             settings, milliseconds{last_report_ms})
                .next;
    const std::optional<milliseconds> release = next_deadline(state);
    ASSERT_TRUE(release);
    // After one lost frame the next report comes two frame periods after the last one. The release
    // has to lie beyond that, or a single lost frame would end a hold. The upper bound keeps the
    // command of a tap from feeling late.
    EXPECT_GT(*release - milliseconds{last_report_ms}, 2 * frame_period);
    EXPECT_LT(*release - milliseconds{last_report_ms}, milliseconds{500});
    // Nothing ends before it.
    const time_outcome early =
        interpret_time(state, settings, *release - milliseconds{1});
    EXPECT_EQ(early.run.size(), 0u);
    EXPECT_NE(early.next.pending.entry, nullptr);
  }
  // The held command taken away meanwhile: the press ends as a tap.
  report_settings changed = settings;
  // The settings are a changed copy, while the pending press was started under the old ones. The
  // release has to cope with that: it runs the plain command exactly once and leaves no deadline
  // behind.
  changed.commands.at(button::play, press_kind::held) = nullptr;
  const time_outcome outcome =
      interpret_time(state, changed, *next_deadline(state));
  ASSERT_EQ(outcome.run.size(), 1u);
  EXPECT_EQ(name_of(*outcome.run.begin()), "play");
  EXPECT_EQ(next_deadline(outcome.next), std::nullopt);
}

// A clock stepped ten minutes at a time through three hours of low-battery
// messages: said at the first, and then once an hour.
// Named after the fault: after a press with a held command was let go
// early (the remote's light blocked), its later repeats said "repeating
// key" where nothing fires.
TEST(held_button, repeats_after_its_release_fire_nothing_and_say_nothing) {
  report_settings settings = with_held();
  settings.verbose = true;
  repeat_state state =
      interpret_report({}, play_press, settings, milliseconds{0}).next;
  // The wake at 400 is past the release 250 ms after the press, so the tap's command runs here and
  // the press is over before the repeats begin.
  const time_outcome released =
      interpret_time(state, settings, milliseconds{400});
  ASSERT_EQ(released.run.size(), 1U);
  state = released.next;
  // Twelve repeats are more than the ten that make a hold and more than two rounds of five, so a
  // count that went on after the release would show as a held command or as a re-fire.
  for (int i = 0; i < 12; ++i) {
    const report_outcome outcome = interpret_report(
        state, make(held, 0x00), settings, milliseconds{400 + 110 * (i + 1)});
    EXPECT_EQ(outcome.run.size(), 0U) << i;
    EXPECT_FALSE(outcome.trace_refire) << i;
    state = outcome.next;
  }
}

// A press that the receiver's lock left to another kelvo: its repeats,
// keyless or carrying its code, run nothing here, nor does its release;
// the next fresh press is this kelvo's again.
TEST(report_interpretation, another_kelvos_press_runs_nothing_until_the_next) {
  report_settings settings = with_held();
  repeat_state state =
      interpret_report({}, aluminium(0x0A), settings, milliseconds{0}).next;
  // Marks the press in the state as belonging to another kelvo. It comes after the press has been
  // interpreted, since that is the press it refers to.
  leave_the_press_under_way(state);
  // Tries the keyless repeat and twice the coded one, which would otherwise fire the button by
  // itself. Each outcome is carried on, so the mark has to outlast the repeats and not only the
  // first of them.
  for (const remote_report& repeat :
       {make(held, 0x00), aluminium(0x0A, held), aluminium(0x0A, held)}) {
    const report_outcome outcome =
        interpret_report(state, repeat, settings, milliseconds{110});
    EXPECT_EQ(outcome.verdict, report_verdict::another_kelvos);
    EXPECT_EQ(outcome.run.size(), 0U);
    state = outcome.next;
  }
  // Play has a held command, so this press would normally be pending and run at its release. Once
  // it is left to the other kelvo there must be no deadline, or the tap's command would run here
  // too.
  state = interpret_report(state, play_press, settings, milliseconds{200}).next;
  leave_the_press_under_way(state);
  EXPECT_EQ(next_deadline(state), std::nullopt);
  const report_outcome next =
      interpret_report(state, aluminium(0x0A), settings, milliseconds{900});
  EXPECT_EQ(next.verdict, report_verdict::press);
  ASSERT_EQ(next.run.size(), 1U);
  // The fresh press has cleared the mark, so its own repeats belong to this kelvo again.
  EXPECT_FALSE(next.next.elsewhere);
}

TEST(low_battery, is_said_at_most_once_an_hour) {
  std::optional<long> said;
  std::vector<long> said_at;
  for (long minute = 0; minute <= 180; minute += 10) {
    const long now = 1000 + minute * 60;
    // The time is stored only when the message is said. If each message stored it, the distance
    // would stay at ten minutes and nothing would be said again. At minute 60 exactly 3600 seconds
    // have passed, and the list expects the message there, so a full hour is enough.
    if (low_battery_due(said, now)) {
      said = now;
      said_at.push_back(minute);
    }
  }
  EXPECT_EQ(said_at, (std::vector<long>{0, 60, 120, 180}));
}

TEST(report_interpretation,
     dropped_report_changes_nothing_but_keyless_repeats) {
  // The state is set up by hand in the middle of a press by the remote with key 7, three repeats
  // in. The report from key 8 must leave the press and the count as they are, so that repeats
  // carrying key 7 go on where they stopped.
  repeat_state state;
  state.last_report = make(fresh, 0x04, 7);
  state.repeat_count = 3;
  state.keyless_repeats_pass = true;
  const report_outcome outcome =
      interpret_report(state, make(fresh, 0x06, 8), keyed(7), milliseconds{0});
  EXPECT_EQ(outcome.verdict, report_verdict::other_remote);
  EXPECT_EQ(outcome.next.last_report, state.last_report);
  EXPECT_EQ(outcome.next.repeat_count, state.repeat_count);
  // The one thing that changes: a keyless repeat that comes now may belong to the filtered
  // remote's press, and nothing in it could tell, so such repeats are no longer let through.
  EXPECT_FALSE(outcome.next.keyless_repeats_pass);
  EXPECT_EQ(outcome.pressed, nullptr);
  EXPECT_EQ(outcome.run.size(), 0u);
}

TEST(button_table, every_code_selects_the_specified_button) {
  // All 256 entries start as null, which stands for a code without a button. Only the twelve codes
  // filled in below get a name.
  const char* expected[256] = {};
  const char* names[] = {"menu",     "play",      "forward",
                         "backward", "volume up", "volume down"};
  // Two neighbouring codes share each button: 0x02 and 0x03 give index 0, menu, and 0x0C and 0x0D
  // give index 5, volume down. The first frames of the aluminium remote, such as 0x5C, are
  // therefore expected to have no entry in the table.
  for (int code = 0x02; code <= 0x0D; ++code)
    expected[code] = names[(code - 2) / 2];
  for (int code = 0; code < 256; ++code) {
    const button_entry* entry = find_button(static_cast<std::uint8_t>(code));
    if (expected[code] == nullptr) {
      EXPECT_EQ(entry, nullptr) << "code " << code;
    } else {
      // This must be an ASSERT, as the next line reads through the pointer. For a missing entry
      // the test stops here instead of crashing.
      ASSERT_NE(entry, nullptr) << "code " << code;
      EXPECT_EQ(entry->name, expected[code]) << "code " << code;
    }
  }
}

TEST(report_trace, formats_bytes_in_bare_lower_case_hex) {
  // Bytes below 0x10 are written as one digit without a leading zero, and a single newline ends
  // the line. Traces in the expected events depend on the same form.
  EXPECT_EQ(text_of({0x01, 0x00, 0xAB, 0x0A, 0x04}), "1 0 ab a 4\n");
  EXPECT_EQ(text_of({0xFF, 0x10, 0x0F, 0x26, 0xE0}), "ff 10 f 26 e0\n");
  // The buffer fits the longest line.
  EXPECT_EQ(text_of({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "ff ff ff ff ff\n");
  for (int byte = 0; byte < 256; ++byte) {
    // The cast is needed for the braced report below, where an int variable would be a narrowing
    // conversion and would not compile.
    const auto b = static_cast<std::uint8_t>(byte);
    std::array<char, 40> printf_text{};
    // The C library's own formatting serves as the reference for each of the 256 byte values. The
    // value stands in the first, third and last place with zeroes between, so both the digits and
    // the separators are compared at each width.
    std::snprintf(printf_text.data(), printf_text.size(), "%x %x %x %x %x\n",
                  byte, 0, byte, 0, byte);
    EXPECT_EQ(text_of({b, 0, b, 0, b}), printf_text.data());
  }
}

}  // namespace
}  // namespace kelvo
