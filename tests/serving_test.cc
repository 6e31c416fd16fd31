// The serving decision, replayed through two kelvos at a switch of the
// seat's user, as logind makes it: it moves the receiver's node and the
// input device's node one after the other, in either order, and each kelvo
// plans anew when it hears of a move, in either order too.
#include "remote/serving.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace kelvo {
namespace {

// One kelvo, as the plan sees it, and whether it really holds the input
// device: a kelvo that tries while the other holds it waits, and has it
// once the other lets go.
struct kelvo_model {
  serving_view view;
  bool holds = false;
};

struct seat {
  std::array<kelvo_model, 2> kelvos{};
  int node_user = 0;   // whose the receiver's node is
  int input_user = 0;  // whose the input device's node is
  // Set in one kelvo: it stands aside for the system's.
  std::array<bool, 2> aside{};

  // Kelvo `who` hears of what changed and carries out its plan; the other,
  // if it waits for the input device, takes it once it is free (kelvo
  // retries every 20 ms).
  void plan(int who) {
    plan_alone(who);
    kelvo_model& other = kelvos[static_cast<std::size_t>(1 - who)];
    if (other.view.input_taken && !other.holds &&
        !kelvos[static_cast<std::size_t>(who)].holds) {
      other.holds = true;
    }
  }
  void plan_alone(int who) {
    kelvo_model& self = kelvos[static_cast<std::size_t>(who)];
    const kelvo_model& other = kelvos[static_cast<std::size_t>(1 - who)];
    self.view.may_read = node_user == who;
    self.view.may_read_input = input_user == who;
    self.view.stands_aside = aside[static_cast<std::size_t>(who)];
    const serving_steps steps = plan_serving(self.view);
    if (steps.open_device) self.view.device_open = true;
    self.view.acting = steps.act && self.view.device_open;
    if (steps.release_input) {
      self.view.input_taken = false;
      self.holds = false;
    }
    if (steps.take_input) self.view.input_taken = true;
    // A kelvo that tried takes it when it is free: at once, or at a retry.
    if (self.view.input_taken && !self.holds && !other.holds) {
      self.holds = true;
    }
  }
  void both_plan(bool first_kelvo_first) {
    plan(first_kelvo_first ? 0 : 1);
    plan(first_kelvo_first ? 1 : 0);
    // The one that waited retries once the other has let go.
    plan(first_kelvo_first ? 0 : 1);
  }
  // How many would run a press's command now: a kelvo runs it only while
  // its plan is to act and, as it is about to, it may read the node.
  int acting() const {
    int count = 0;
    for (int who = 0; who < 2; ++who) {
      count +=
          kelvos[static_cast<std::size_t>(who)].view.acting && node_user == who
              ? 1
              : 0;
    }
    return count;
  }
  int holding() const {
    return (kelvos[0].holds ? 1 : 0) + (kelvos[1].holds ? 1 : 0);
  }
};

struct switch_order {
  bool node_first;          // logind moves the receiver's node first
  bool leaver_plans_first;  // the kelvo that loses the seat hears first
};

class seat_switch : public ::testing::TestWithParam<switch_order> {};

TEST_P(seat_switch, at_every_step_one_kelvo_at_most_acts_and_holds) {
  seat s;
  for (kelvo_model& k : s.kelvos) k.view.has_commands = true;
  // Kelvo 0's user is at the seat; kelvo 1's waits.
  s.both_plan(true);
  ASSERT_EQ(s.acting(), 1);
  ASSERT_TRUE(s.kelvos[0].holds);

  // Back and forth: 0 to 1, then 1 to 0.
  for (const int to : {1, 0}) {
    const bool leaver_first = GetParam().leaver_plans_first;
    const bool first_kelvo_first = leaver_first == (to == 1);
    const auto move = [&](bool node) {
      (node ? s.node_user : s.input_user) = to;
      s.plan(first_kelvo_first ? 0 : 1);
      EXPECT_LE(s.acting(), 1);
      EXPECT_LE(s.holding(), 1);
      s.plan(first_kelvo_first ? 1 : 0);
      EXPECT_LE(s.acting(), 1);
      EXPECT_LE(s.holding(), 1);
      // Between the moves the remote stays from the desktop.
      EXPECT_EQ(s.holding(), 1);
    };
    move(GetParam().node_first);
    move(!GetParam().node_first);
    s.both_plan(first_kelvo_first);
    EXPECT_TRUE(s.kelvos[static_cast<std::size_t>(to)].view.acting) << to;
    EXPECT_FALSE(s.kelvos[static_cast<std::size_t>(1 - to)].view.acting) << to;
    EXPECT_TRUE(s.kelvos[static_cast<std::size_t>(to)].holds) << to;
    EXPECT_EQ(s.acting(), 1);
    EXPECT_EQ(s.holding(), 1);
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

TEST(serving, a_kelvo_without_commands_or_standing_aside_holds_nothing) {
  seat s;
  s.kelvos[0].view.has_commands = true;
  s.plan(0);
  EXPECT_TRUE(s.kelvos[0].view.acting);
  EXPECT_TRUE(s.kelvos[0].holds);
  // The system's file gains a command: this kelvo stands aside.
  s.aside[0] = true;
  s.plan(0);
  EXPECT_FALSE(s.kelvos[0].view.acting);
  EXPECT_FALSE(s.kelvos[0].holds);
  s.aside[0] = false;
  s.plan(0);
  EXPECT_TRUE(s.kelvos[0].view.acting);
  EXPECT_TRUE(s.kelvos[0].holds);
  // Its commands go.
  s.kelvos[0].view.has_commands = false;
  s.plan(0);
  EXPECT_TRUE(s.kelvos[0].view.acting);
  EXPECT_FALSE(s.kelvos[0].holds);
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
