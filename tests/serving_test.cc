#include "remote/serving.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo {
namespace {

struct serving_case {
  const char* name;
  serving_view view;
  serving_steps steps;
};

void PrintTo(const serving_case& c, std::ostream* out) { *out << c.name; }

class serving : public ::testing::TestWithParam<serving_case> {};

TEST_P(serving, follows_what_kelvo_may_do) {
  const serving_steps steps = plan_serving(GetParam().view);
  const serving_steps& expected = GetParam().steps;
  EXPECT_EQ(steps.open_device, expected.open_device);
  EXPECT_EQ(steps.act, expected.act);
  EXPECT_EQ(steps.forget_repeats, expected.forget_repeats);
  EXPECT_EQ(steps.take_input, expected.take_input);
  EXPECT_EQ(steps.release_input, expected.release_input);
}

// view: may_read, may_read_input, device_open, acting, has_commands,
//       input_taken
// steps: open_device, act, forget_repeats, take_input, release_input
INSTANTIATE_TEST_SUITE_P(
    cases, serving,
    ::testing::Values(
        serving_case{"serves_with_commands",
                     {true, true, true, true, true, true},
                     {false, true, false, false, false}},
        serving_case{"takes_the_remote_once_it_has_commands",
                     {true, true, true, true, true, false},
                     {false, true, false, true, false}},
        serving_case{"gives_the_remote_back_without_commands",
                     {true, true, true, true, false, true},
                     {false, true, false, false, true}},
        // logind moves the two nodes one after the other: until both are
        // another user's, kelvo keeps the remote from the desktop.
        serving_case{"acts_no_more_but_holds_while_the_input_node_is_its_users",
                     {false, true, true, true, true, true},
                     {false, false, false, false, false}},
        serving_case{"holds_on_while_only_the_input_node_has_moved",
                     {true, false, true, true, true, true},
                     {false, true, false, false, false}},
        serving_case{"lets_go_once_both_nodes_are_another_users",
                     {false, false, true, true, true, true},
                     {false, false, false, false, true}},
        serving_case{"takes_nothing_with_the_input_node_alone",
                     {false, true, true, false, true, false},
                     {false, false, false, false, false}},
        serving_case{"waits_while_the_node_is_another_users",
                     {false, false, false, false, true, false},
                     {false, false, false, false, false}},
        serving_case{"opens_and_takes_when_the_node_comes",
                     {true, false, false, false, true, false},
                     {true, true, true, true, false}},
        serving_case{"takes_again_when_the_node_comes_back",
                     {true, true, true, false, true, false},
                     {false, true, true, true, false}}),
    [](const ::testing::TestParamInfo<serving_case>& case_info) {
      return std::string(case_info.param.name);
    });

}  // namespace
}  // namespace kelvo
