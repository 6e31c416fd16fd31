// The serving decision, carried out by the loop's own plan step for two
// kelvos of one receiver at a switch of the seat's user, as logind makes
// it: it moves the receiver's node and the input device's node one after
// the other, in either order, and each kelvo plans anew when it hears of a
// move, and reads each report, in either order too. The two open one FIFO,
// whose lock the kernel gives to one of them at a time, as a receiver's
// node's.
#include "remote/serving.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "process/report_loop.h"

namespace kelvo {
namespace {

struct seat {
  seat() {
    std::string pattern =
        std::filesystem::temp_directory_path() / "kelvo-seat-XXXXXX";
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    node = dir + "/receiver";
    not_yours = dir + "/not-yours";
    EXPECT_EQ(mkfifo(node.c_str(), 0600), 0);
    for (daemon_state& kelvo : kelvos) {
      kelvo.remote.device.reset(open(node.c_str(), O_RDONLY | O_NONBLOCK));
      kelvo.remote.follows_seat = true;
      kelvo.settings.commands.at(button::play, press_kind::plain) = "true";
      kelvo.has_commands = true;
    }
    move_node(0);
  }
  ~seat() {
    for (daemon_state& kelvo : kelvos) kelvo.remote.device.reset();
    std::filesystem::remove_all(dir);
  }
  seat(const seat&) = delete;
  seat& operator=(const seat&) = delete;

  daemon_state& kelvo(int who) { return kelvos[static_cast<std::size_t>(who)]; }

  // logind moves the node's access to `to` at once, whether or not its
  // kelvos have heard: the gate's look at the node (access()) finds it
  // where the node is, and nothing where it is not (both kelvos are this
  // test's user, so a path of nothing plays the node without access).
  void move_node(int to) {
    node_user = to;
    for (int who : {0, 1}) {
      kelvo(who).remote.path = who == to ? node.c_str() : not_yours.c_str();
    }
  }

  // Kelvo `who` hears of a move: its access as the node watch tells it,
  // then its plan, carried out between reports.
  void hears(int who) {
    daemon_state& self = kelvo(who);
    self.remote.may_read = node_user == who;
    self.remote.may_read_input = input_user == who;
    apply_plan(self, plan_now(self), repeats[static_cast<std::size_t>(who)],
               plan_moment::between_reports);
  }

  // A press, read by both in the order given: each plans with it in hand,
  // then its command starts if the loop's gate lets it, asked as the loop
  // asks it at a fresh press of a kelvo that serves. Returns how many
  // commands started; `acted` says whose.
  int press(bool first_kelvo_first) {
    int started = 0;
    acted = {};
    for (const int who :
         {first_kelvo_first ? 0 : 1, first_kelvo_first ? 1 : 0}) {
      daemon_state& self = kelvo(who);
      repeat_state& own = repeats[static_cast<std::size_t>(who)];
      apply_plan(self, plan_now(self), own, plan_moment::at_a_report);
      if (!self.serving) continue;
      // A fresh press of play, as the loop takes it before its gate.
      own = interpret_report(own, {0x25, 0x87, 0xEE, 150, 0x04},
                             self.settings, milliseconds{0})
                .next;
      if (const std::optional<not_acting> kept =
              take_the_lock(self, own, lock_moment::fresh_press)) {
        // Left to the other kelvo whole: its repeats, its hold and its
        // release run nothing here.
        EXPECT_TRUE(own.elsewhere) << static_cast<int>(*kept);
      } else {
        acted[static_cast<std::size_t>(who)] = true;
        ++started;
      }
    }
    return started;
  }

  // How many want the input device held: between the moves the desktop
  // never gets the remote.
  int holding() {
    return (kelvo(0).remote.input.wanted() ? 1 : 0) +
           (kelvo(1).remote.input.wanted() ? 1 : 0);
  }

  std::string dir;
  std::string node;
  std::string not_yours;
  std::array<bool, 2> acted{};
  std::array<daemon_state, 2> kelvos;
  std::array<repeat_state, 2> repeats{};
  int node_user = 0;   // whose the receiver's node is
  int input_user = 0;  // whose the input device's node is
};

struct switch_order {
  bool node_first;          // logind moves the receiver's node first
  bool leaver_plans_first;  // the kelvo that loses the seat hears first
};

class seat_switch : public ::testing::TestWithParam<switch_order> {};

TEST_P(seat_switch, at_every_step_one_kelvo_at_most_acts) {
  seat s;
  // Kelvo 0's user is at the seat; kelvo 1's waits.
  s.hears(0);
  s.hears(1);
  ASSERT_EQ(s.press(true), 1);
  ASSERT_EQ(s.press(false), 1);
  ASSERT_TRUE(s.kelvo(0).remote.locked);

  // Back and forth: 0 to 1, then 1 to 0.
  for (const int to : {1, 0}) {
    const bool leaver_first = GetParam().leaver_plans_first;
    const bool first_kelvo_first = leaver_first == (to == 1);
    const auto move = [&](bool node) {
      if (node) {
        s.move_node(to);
      } else {
        s.input_user = to;
      }
      // From the node's move on, the kelvo whose user left runs nothing,
      // heard of it or not.
      EXPECT_LE(s.press(first_kelvo_first), 1);
      EXPECT_FALSE(s.acted[static_cast<std::size_t>(1 - s.node_user)]);
      s.hears(first_kelvo_first ? 0 : 1);
      EXPECT_LE(s.press(first_kelvo_first), 1);
      EXPECT_FALSE(s.acted[static_cast<std::size_t>(1 - s.node_user)]);
      s.hears(first_kelvo_first ? 1 : 0);
      EXPECT_LE(s.press(!first_kelvo_first), 1);
      EXPECT_FALSE(s.acted[static_cast<std::size_t>(1 - s.node_user)]);
      // Between the moves the remote stays from the desktop.
      EXPECT_GE(s.holding(), 1);
    };
    move(GetParam().node_first);
    move(!GetParam().node_first);
    // Once both have heard and read a press, the new user's kelvo serves,
    // whichever reads first.
    EXPECT_LE(s.press(first_kelvo_first), 1);
    EXPECT_EQ(s.press(first_kelvo_first), 1) << to;
    EXPECT_EQ(s.press(!first_kelvo_first), 1) << to;
    EXPECT_TRUE(s.kelvo(to).remote.locked) << to;
    EXPECT_FALSE(s.kelvo(1 - to).remote.locked) << to;
    EXPECT_TRUE(s.kelvo(to).remote.input.wanted()) << to;
    EXPECT_FALSE(s.kelvo(1 - to).remote.input.wanted()) << to;
  }
}

INSTANTIATE_TEST_SUITE_P(
    logind_orders, seat_switch,
    ::testing::Values(switch_order{true, true}, switch_order{true, false},
                      switch_order{false, true}, switch_order{false, false}),
    [](const ::testing::TestParamInfo<switch_order>& order) {
      return std::string(order.param.node_first ? "node_first"
                                                : "input_first") +
             (order.param.leaver_plans_first ? "_leaver_hears_first"
                                             : "_newcomer_hears_first");
    });

// A kelvo that lets the lock go does so at the report it reads next, and
// acts on nothing from it on; one that comes to serve between reports
// takes it at once, where it is free.
TEST(serving, the_lock_goes_at_a_report_and_is_taken_between_reports) {
  seat s;
  s.hears(0);
  s.hears(1);
  ASSERT_TRUE(s.kelvo(0).remote.locked);
  ASSERT_FALSE(s.kelvo(1).serving);
  // Its commands go: it no longer serves, but keeps the lock until a
  // report comes.
  s.kelvo(0).settings.commands = {};
  s.kelvo(0).has_commands = false;
  s.hears(0);
  EXPECT_FALSE(s.kelvo(0).serving);
  EXPECT_TRUE(s.kelvo(0).remote.locked);
  EXPECT_FALSE(s.kelvo(0).remote.input.wanted());
  EXPECT_EQ(s.press(true), 0);
  EXPECT_FALSE(s.kelvo(0).remote.locked);
  // The other comes to serve: its user is now the seat's.
  s.move_node(1);
  s.input_user = 1;
  s.hears(1);
  EXPECT_TRUE(s.kelvo(1).remote.locked);
  EXPECT_EQ(s.press(true), 1);
}

// A kelvo that comes to act, or to serve with commands, runs nothing of the
// press under way, which it did not act on from its start: not its
// repeats, nor its hold or its release (nor does a kelvo without commands
// trace a re-fire of it). Its next fresh press is its own.
TEST(serving, a_kelvo_that_comes_to_serve_leaves_the_press_under_way) {
  for (const plan_moment moment :
       {plan_moment::at_a_report, plan_moment::between_reports}) {
    for (const auto& [acting_before, commands] :
         {std::pair{false, true}, std::pair{true, true},
          std::pair{false, false}}) {
      seat s;
      daemon_state& self = s.kelvo(0);
      self.acting = acting_before;
      self.has_commands = commands;
      repeat_state repeats;
      repeats.last_report = {0x25, 0x87, 0xEE, 150, 0x04};
      repeats.pending.entry = find_button(0x04);
      repeats.repeat_count = 3;
      repeats.centre_pending = true;
      apply_plan(self, plan_now(self), repeats, moment);
      // What came before a pause is forgotten: a centre's first frame
      // then does not make a play code after it the centre.
      EXPECT_EQ(repeats.centre_pending, acting_before);
      EXPECT_EQ(self.serving, commands);
      EXPECT_TRUE(repeats.elsewhere) << acting_before;
      EXPECT_EQ(repeats.pending.entry, nullptr) << acting_before;
      EXPECT_EQ(repeats.repeat_count, 0) << acting_before;
    }
  }
}

// The lock on the receiver: held only while kelvo acts with commands, let
// go at once otherwise, and a kelvo that comes to serve does so once, at
// that plan.
TEST(serving, the_lock_is_held_only_while_kelvo_acts_with_commands) {
  struct lock_case {
    const char* name;
    serving_view view;
    bool may_lock, release_lock, begins_serving;
  };
  serving_view serving;
  serving.has_commands = true;
  serving.device_open = true;
  serving.acting = true;
  serving.locked = true;
  serving.serving = true;
  serving_view aside = serving;
  aside.stands_aside = true;
  serving_view away = serving;
  away.may_read = false;
  serving_view no_commands = serving;
  no_commands.has_commands = false;
  serving_view comes_back = serving;
  comes_back.locked = false;
  comes_back.serving = false;
  comes_back.acting = false;
  serving_view locked_out = serving;
  locked_out.locked = false;
  for (const lock_case& c : {
           lock_case{"serving", serving, true, false, false},
           lock_case{"standing_aside", aside, false, true, false},
           lock_case{"its_user_away", away, false, true, false},
           lock_case{"without_commands", no_commands, false, true, false},
           lock_case{"coming_to_serve", comes_back, true, false, true},
           lock_case{"another_kelvo_holds_it", locked_out, true, false, false},
       }) {
    const serving_steps steps = plan_serving(c.view);
    EXPECT_EQ(steps.may_lock, c.may_lock) << c.name;
    EXPECT_EQ(steps.release_lock, c.release_lock) << c.name;
    EXPECT_EQ(steps.begins_serving, c.begins_serving) << c.name;
  }
}

// A kelvo that starts while the node is another user's waits, and opens it
// and acts from the moment it is its user's; what came meanwhile is
// forgotten.
TEST(serving, the_node_coming_opens_it_and_forgets_what_came_before) {
  serving_view view;
  view.has_commands = true;
  view.may_read = false;
  view.may_read_input = false;
  serving_steps steps = plan_serving(view);
  EXPECT_FALSE(steps.open_device);
  EXPECT_FALSE(steps.act);
  EXPECT_FALSE(steps.take_input);
  view.may_read = true;
  steps = plan_serving(view);
  EXPECT_TRUE(steps.open_device);
  EXPECT_TRUE(steps.act);
  EXPECT_TRUE(steps.forget_repeats);
  EXPECT_TRUE(steps.take_input);
}

}  // namespace
}  // namespace kelvo
