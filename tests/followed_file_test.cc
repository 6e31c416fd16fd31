// What a followed file's readings do, one table of readings in time.
#include "process/followed_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo {
namespace {

// A reading at a moment.
struct timed_reading {
  // On the same clock as the "again@MS" moments; run() puts the first, unlisted reading at 0.
  int at_ms;
  reading_facts facts;
};

// `same_text` does not decide the news alone: the same text is taken silently while the commands
// still stand, even after a short absence, but is "taken up" after a refusal or once the file was
// gone.
reading_facts whole(bool same_text = false) {
  return {reading_kind::whole, false, false, same_text, true};
}
// An empty file; `again` for the same empty file as the reading before.
reading_facts empty(bool same_text = false, bool again = false) {
  // An empty file still counts as read whole, with the third value marking it empty. The last
  // value is false only for `again`; that is how a file that stayed empty differs from one emptied
  // anew by another save.
  return {reading_kind::whole, false, true, same_text, !again};
}
// Missing gets 1000 ms of grace: first seen at 100, the file is gone at 1100, and that is said
// once.
reading_facts missing() {
  return {reading_kind::missing, false, false, false, true};
}
// Asks for no second look, unlike missing or overlapped; the commands stay until some later
// reading replaces them or the file goes.
reading_facts refused() {
  return {reading_kind::refused, false, false, false, true};
}
// Says nothing about the text, so the answer is a new look 100 ms later: 100 gives again@200.
reading_facts overlapped() {
  return {reading_kind::overlapped, false, false, false, true};
}
// Works on its own copy, so it can wrap any of the readings above, as in written(empty()).
reading_facts written(reading_facts facts) {
  facts.being_written = true;
  return facts;
}

// Runs the readings through follow() from a file read whole once, and
// writes down what each did: "take", "taken up", "refused", "gone", and
// "again@MS" when it asks to be looked at again.
std::vector<std::string> run(const std::vector<timed_reading>& readings,
                             bool first_empty = false) {
  // The reading at 0 only brings the state to a file in use; its verdict is not written down, so
  // the events start with the first listed reading.
  follow_state state;
  state = follow(state, first_empty ? empty() : whole(), milliseconds{0}).next;
  std::vector<std::string> events;
  for (const timed_reading& reading : readings) {
    const follow_verdict verdict =
        follow(state, reading.facts, milliseconds{reading.at_ms});
    state = verdict.next;
    // Taking and news are separate: "take" alone is a silent reading, and "keep, gone" takes no
    // text although the commands end there.
    std::string event = verdict.take ? "take" : "keep";
    switch (verdict.news) {
      case follow_news::none:
        break;
      case follow_news::taken_up:
        event += ", taken up";
        break;
      case follow_news::refused:
        event += ", refused";
        break;
      case follow_news::gone:
        event += ", gone";
        break;
    }
    // A moment, not a delay. It stays put while the same wait goes on: missing at 100 and again at
    // 900 both give again@1100.
    if (verdict.look_again) {
      event += ", again@" + std::to_string(verdict.look_again->count());
    }
    events.push_back(event);
  }
  return events;
}

struct follow_case {
  const char* name;
  std::vector<timed_reading> readings;
  std::vector<std::string> expected;
  // Set only by the case whose file is empty from the start, where another empty reading with the
  // same text is taken at once instead of being waited out.
  bool first_empty = false;
};

// Lets GoogleTest show the case's name when a test fails.
void PrintTo(const follow_case& c, std::ostream* out) { *out << c.name; }

class followed_readings : public testing::TestWithParam<follow_case> {};

TEST_P(followed_readings, do_what_the_file_is) {
  EXPECT_EQ(run(GetParam().readings, GetParam().first_empty),
            GetParam().expected);
}

// Waits differ by cause: 200 ms for an empty file and 2000 ms for a save under way, and a reading
// exactly at the deadline ends the wait. A fresh emptying starts it again: empty at 100 is due at
// 300, but another save's empty file at 350 moves that to 550. A refusal starts no wait, so a file
// refused at 100 and missing at 200 is gone at 1200, not at 1100.
INSTANTIATE_TEST_SUITE_P(
    files, followed_readings,
    testing::Values(
        follow_case{"a_changed_text_is_taken_up_and_the_same_one_silently",
                    {{100, whole()}, {200, whole(true)}},
                    {"take, taken up", "take"}},
        follow_case{"missing_for_a_moment_keeps_the_commands_and_says_nothing",
                    {{100, missing()}, {900, missing()}, {1000, whole(true)}},
                    {"keep, again@1100", "keep, again@1100", "take"}},
        follow_case{
            "missing_for_good_gives_none_said_once",
            {{100, missing()},
             {1100, missing()},
             {5000, missing()},
             {6000, whole(true)}},
            {"keep, again@1100", "keep, gone", "keep", "take, taken up"}},
        follow_case{"back_after_it_was_gone_an_empty_start_is_waited_for",
                    {{100, missing()},
                     {1100, missing()},
                     {2000, empty()},
                     {2050, whole()}},
                    {"keep, again@1100", "keep, gone", "keep, again@2200",
                     "take, taken up"}},
        follow_case{"a_refusal_keeps_the_commands_and_its_mend_is_taken_up",
                    {{100, refused()}, {200, refused()}, {300, whole(true)}},
                    {"keep, refused", "keep, refused", "take, taken up"}},
        follow_case{"a_refused_file_that_goes_is_gone_after_the_moment",
                    {{100, refused()}, {200, missing()}, {1200, missing()}},
                    {"keep, refused", "keep, again@1200", "keep, gone"}},
        follow_case{"emptied_it_is_taken_only_once_it_stays_empty",
                    {{100, empty()},
                     {250, empty(false, true)},
                     {300, empty(false, true)}},
                    {"keep, again@300", "keep, again@300", "take, taken up"}},
        follow_case{"emptied_again_by_another_save_it_has_not_stayed_empty",
                    {{100, empty()}, {350, empty()}, {550, empty(false, true)}},
                    {"keep, again@300", "keep, again@550", "take, taken up"}},
        follow_case{"emptied_then_written_the_written_text_is_taken",
                    {{100, empty()}, {150, whole()}, {400, empty()}},
                    {"keep, again@300", "take, taken up", "keep, again@600"}},
        follow_case{"empty_from_the_first_an_empty_reading_is_nothing_new",
                    {{100, empty(true)}, {200, whole()}},
                    {"take", "take, taken up"},
                    true},
        follow_case{
            "a_save_under_way_is_waited_for_until_it_ends",
            {{100, written(whole())}, {900, written(empty())}, {1000, whole()}},
            {"keep, again@2100", "keep, again@2100", "take, taken up"}},
        follow_case{"a_writer_quiet_for_long_is_read_as_it_is",
                    {{100, written(whole())}, {2100, written(whole())}},
                    {"keep, again@2100", "take, taken up"}},
        follow_case{"a_reading_that_a_write_overlapped_is_read_again",
                    {{100, overlapped()}, {200, whole()}},
                    {"keep, again@200", "take, taken up"}}),
    [](const testing::TestParamInfo<follow_case>& case_info) {
      // Used in the test's name, so each case needs a different one made of letters, digits and
      // underscores.
      return std::string(case_info.param.name);
    });

// run() relies on this for its starting state and drops that verdict, so the take, the silence and
// the usable state are checked here.
TEST(followed_readings, a_first_reading_is_taken_without_news) {
  const follow_verdict first = follow(follow_state{}, whole(), milliseconds{0});
  EXPECT_TRUE(first.take);
  EXPECT_EQ(first.news, follow_news::none);
  EXPECT_EQ(first.next.state, file_state::usable);
}

}  // namespace
}  // namespace kelvo
