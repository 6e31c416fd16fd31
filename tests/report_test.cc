#include "remote/report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kelvo {
namespace {

constexpr std::uint8_t fresh = 0x00;
constexpr std::uint8_t held = repeat_marker;

remote_report make(std::uint8_t kind, std::uint8_t code, std::uint8_t key = 0,
                   std::uint8_t pairing = 0) {
  return {kind, 0x00, pairing, key, code};
}

std::string text_of(const remote_report& report) {
  report_text buffer{};
  return std::string(format_report(report, buffer));
}

// A report as the aluminium remote with key 150 sends it.
remote_report aluminium(std::uint8_t code, std::uint8_t kind = 0x25,
                        std::uint8_t key = 0x96) {
  return {kind, 0x87, 0xEE, key, code};
}
remote_report message(std::uint8_t code, std::uint8_t key = 0x96) {
  return {0x25, 0x87, pairing_marker, key, code};
}

// Runs reports through interpret_report() the way the loop does and writes
// down what the loop would do: "play" for a press, "drop", "repeat <bytes>"
// for a re-fire trace, "pair <key>" for the end of pairing mode, "message"
// for the remote's own message and "battery <key>" for a low battery.
std::vector<std::string> run(const std::vector<remote_report>& reports,
                             const daemon_options& options) {
  std::vector<std::string> events;
  repeat_state state;
  for (const remote_report& report : reports) {
    const report_outcome outcome = interpret_report(state, report, options);
    EXPECT_EQ(outcome.trace, options.verbose);
    EXPECT_GE(outcome.next.repeat_count, 0);
    EXPECT_LT(outcome.next.repeat_count, repeats_per_refire);
    state = outcome.next;
    switch (outcome.verdict) {
      case report_verdict::pairing_key_found:
        events.push_back("pair " + std::to_string(outcome.remote_key));
        return events;
      case report_verdict::dropped:
        events.emplace_back("drop");
        break;
      case report_verdict::remote_message:
        events.emplace_back("message");
        break;
      case report_verdict::low_battery:
        events.push_back("battery " + std::to_string(outcome.remote_key));
        break;
      case report_verdict::no_button:
      case report_verdict::press:
        break;
    }
    if (outcome.trace_refire) {
      std::string line = text_of(state.last_report);
      line.pop_back();
      events.push_back("repeat " + line);
    }
    if (outcome.verdict == report_verdict::press) {
      EXPECT_NE(outcome.pressed, nullptr);
      if (outcome.pressed != nullptr)
        events.emplace_back(outcome.pressed->name);
    }
  }
  return events;
}

std::vector<remote_report> repeats(int count, std::uint8_t code = 0x00,
                                   std::uint8_t key = 0) {
  return std::vector<remote_report>(static_cast<std::size_t>(count),
                                    make(held, code, key));
}

std::vector<remote_report> join(std::vector<std::vector<remote_report>> parts) {
  std::vector<remote_report> all;
  for (const auto& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

daemon_options verbose_options() {
  daemon_options options;
  options.verbose = true;
  return options;
}

daemon_options keyed(std::uint8_t key, bool pairing = false) {
  daemon_options options = verbose_options();
  options.pairing_key = key;
  options.pairing_mode = pairing;
  return options;
}

daemon_options with_centre(std::uint8_t key = 0) {
  daemon_options options = keyed(key);
  options.centre_command = "c";
  return options;
}

struct sequence_case {
  const char* name;
  std::vector<remote_report> reports;
  daemon_options options;
  std::vector<std::string> expected;
};

void PrintTo(const sequence_case& c, std::ostream* out) { *out << c.name; }

class report_sequence : public testing::TestWithParam<sequence_case> {};

TEST_P(report_sequence, does_what_the_loop_must) {
  EXPECT_EQ(run(GetParam().reports, GetParam().options), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    held_buttons_and_filters, report_sequence,
    testing::Values(
        sequence_case{"fifth_repeat_refires_the_fresh_button",
                      join({{make(fresh, 0x04)}, repeats(5)}),
                      verbose_options(),
                      {"play", "repeat 0 0 0 0 4", "play"}},
        sequence_case{"every_fifth_repeat_refires_again",
                      join({{make(fresh, 0x04)}, repeats(15)}),
                      daemon_options{},
                      {"play", "play", "play", "play"}},
        sequence_case{"refire_is_traced_only_with_verbose",
                      join({{make(fresh, 0x0A)}, repeats(5)}),
                      daemon_options{},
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
        sequence_case{"no_key_means_no_filter",
                      {make(fresh, 0x0C, 1), make(fresh, 0x0D, 200)},
                      daemon_options{},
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
                      {"drop", "battery 7"}}),
    [](const testing::TestParamInfo<sequence_case>& case_info) {
      return std::string(case_info.param.name);
    });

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

TEST(low_battery, is_said_at_most_once_an_hour) {
  EXPECT_TRUE(low_battery_due(std::nullopt, 0));
  EXPECT_TRUE(low_battery_due(std::nullopt, 5));
  EXPECT_FALSE(low_battery_due(10, 10));
  EXPECT_FALSE(low_battery_due(10, 10 + low_battery_interval - 1));
  EXPECT_TRUE(low_battery_due(10, 10 + low_battery_interval));
  EXPECT_EQ(low_battery_interval, 3600);
}

TEST(report_interpretation, dropped_report_leaves_the_state_alone) {
  repeat_state state;
  state.last_report = make(fresh, 0x04, 7);
  state.repeat_count = 3;
  const report_outcome outcome =
      interpret_report(state, make(fresh, 0x06, 8), keyed(7));
  EXPECT_EQ(outcome.verdict, report_verdict::dropped);
  EXPECT_EQ(outcome.next.last_report, state.last_report);
  EXPECT_EQ(outcome.next.repeat_count, state.repeat_count);
  EXPECT_EQ(outcome.pressed, nullptr);
}

TEST(button_table, every_code_selects_the_specified_button) {
  const char* expected[256] = {};
  const char* names[] = {"menu",     "play",      "forward",
                         "backward", "volume up", "volume down"};
  for (int code = 0x02; code <= 0x0D; ++code)
    expected[code] = names[(code - 2) / 2];
  for (int code = 0; code < 256; ++code) {
    const button_entry* entry = find_button(static_cast<std::uint8_t>(code));
    if (expected[code] == nullptr) {
      EXPECT_EQ(entry, nullptr) << "code " << code;
    } else {
      ASSERT_NE(entry, nullptr) << "code " << code;
      EXPECT_EQ(entry->name, expected[code]) << "code " << code;
    }
  }
}

TEST(button_table, each_button_runs_its_own_command) {
  daemon_options options;
  options.menu_command = "m";
  options.play_command = "p";
  options.forward_command = "f";
  options.backward_command = "b";
  options.volume_up_command = "u";
  options.volume_down_command = "d";
  const std::string expected = "mpfbud";
  for (std::size_t i = 0; i < button_table.size(); ++i) {
    EXPECT_EQ(command_for(button_table[i], options), expected.substr(i, 1));
  }
  EXPECT_EQ(command_for(button_table[0], daemon_options{}), nullptr);
}

TEST(report_trace, formats_bytes_in_bare_lower_case_hex) {
  EXPECT_EQ(text_of({0x01, 0x00, 0xAB, 0x0A, 0x04}), "1 0 ab a 4\n");
  EXPECT_EQ(text_of({0xFF, 0x10, 0x0F, 0x26, 0xE0}), "ff 10 f 26 e0\n");
  // The buffer fits the longest line.
  EXPECT_EQ(text_of({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "ff ff ff ff ff\n");
  for (int byte = 0; byte < 256; ++byte) {
    const auto b = static_cast<std::uint8_t>(byte);
    std::array<char, 40> printf_text{};
    std::snprintf(printf_text.data(), printf_text.size(), "%x %x %x %x %x\n",
                  byte, 0, byte, 0, byte);
    EXPECT_EQ(text_of({b, 0, b, 0, b}), printf_text.data());
  }
}

}  // namespace
}  // namespace kelvo
