// What -v -v says of each report and of the time, one table of presses.
#include "remote/explain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo {
namespace {

remote_report from(std::uint8_t key, std::uint8_t code,
                   std::uint8_t kind = 0x25, std::uint8_t page = 0xEE) {
  return {kind, 0x87, page, key, code};
}
const remote_report keyless_repeat{0x26, 0, 0, 0, 0};

// A report at a moment, or (no report) the time alone at that moment.
struct step {
  int at_ms;
  std::optional<remote_report> report;
};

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
  s.repeat_every[static_cast<std::size_t>(button::centre)] = 2;
  return s;
}

// The lines of each step, one for a report, one or none for the time.
std::vector<std::string> explained(const std::vector<step>& steps) {
  const report_settings with = settings();
  repeat_state state;
  std::vector<std::string> lines;
  for (const step& s : steps) {
    explain_text buffer{};
    const milliseconds now{s.at_ms};
    if (s.report) {
      const report_outcome outcome =
          interpret_report(state, *s.report, with, now);
      state = outcome.next;
      lines.emplace_back(explain_report(*s.report, outcome, with, buffer));
    } else {
      const time_outcome outcome = interpret_time(state, with, now);
      state = outcome.next;
      lines.emplace_back(explain_time(outcome, with, buffer));
    }
  }
  return lines;
}

struct explain_case {
  const char* name;
  std::vector<step> steps;
  std::vector<std::string> lines;
};

void PrintTo(const explain_case& c, std::ostream* out) { *out << c.name; }

class explained_reports : public testing::TestWithParam<explain_case> {};

TEST_P(explained_reports, say_what_kelvo_made_of_them) {
  EXPECT_EQ(explained(GetParam().steps), GetParam().lines);
}

std::vector<step> repeats(int from_ms, int count) {
  std::vector<step> steps;
  for (int i = 1; i <= count; ++i)
    steps.push_back({from_ms + 110 * i, keyless_repeat});
  return steps;
}

std::vector<step> join(std::vector<std::vector<step>> parts) {
  std::vector<step> all;
  for (const auto& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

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
      return std::string(case_info.param.name);
    });

TEST(explained_reports, what_kelvo_does_not_act_on) {
  explain_text buffer{};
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
  pending_press tap;
  tap.entry = find_button(0x04);
  EXPECT_EQ(explain_dropped(tap, 150, not_acting::stands_aside,
                            "/etc/kelvo/buttons", buffer),
            "  play, key 150: dropped before its release: this kelvo stands "
            "aside for /etc/kelvo/buttons\n");
  EXPECT_EQ(explain_dropped({}, 150, not_acting::stands_aside, nullptr, buffer),
            "");
  // The time that ends nothing says nothing.
  EXPECT_EQ(explain_time(time_outcome{}, settings(), buffer), "");
}

}  // namespace
}  // namespace kelvo
