// Where a press goes (a command, the desktop, nobody), and how the key
// events of the receiver's input device follow their press to kelvo's key
// device: tables of what the loop sees, in the order it sees it.
#include "remote/routing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo {
namespace {

// Checks routing in three layers, all table-driven. The first table fixes where a press goes,
// given four facts about it. The second replays a sequence of decisions and key events through one
// routing state and compares what reaches the key device. The third goes back a stage and
// interprets whole reports, to see which key a report presses and whether the press is kelvo's
// own. The steps in the second table are written by hand, so the three layers are tested apart and
// not as one chain.
TEST(routing, a_press_goes_to_one_place) {
  struct row {
    press_facts facts;
    // The rows pin an order of precedence: not acting or kept gives nobody whatever else holds,
    // then a command wins over the desktop, and passes_keys matters only when there is no command.
    // So true, true, true, false is a command, and setting just the last fact turns it into
    // nobody.
    route where;
  };
  // acting, passes_keys, has_command, kept
  const std::vector<row> rows{
      {{true, true, true, false}, route::command},
      {{true, true, false, false}, route::desktop},
      {{true, false, false, false}, route::nobody},  // no key device
      {{true, false, true, false}, route::command},
      {{true, true, false, true}, route::nobody},  // another kelvo's press
      {{true, true, true, true}, route::nobody},
      {{false, true, false, false}, route::nobody},  // stands aside
      {{false, true, true, false}, route::nobody},
  };
  for (const row& r : rows) {
    EXPECT_EQ(route_of_press(r.facts), r.where)
        << r.facts.acting << r.facts.passes_keys << r.facts.has_command
        << r.facts.kept;
  }
}

// The expected strings below spell these keys as numbers, 164 for play, 115 for volume_up and 28
// for centre, so a change to the table behind them shows up as a failed row.
constexpr std::uint16_t play = key_of_button[1];
constexpr std::uint16_t volume_up = key_of_button[4];
constexpr std::uint16_t centre = key_of_button[6];

// One step the loop takes: a report's decision for a key, an event read from
// the input device, the end of the events a report made, or kelvo ceasing
// to act.
struct step {
  // Scoped to the struct, so the helper functions and constants below can carry the same names as
  // the kinds.
  enum { decided, event, settled, stopped } kind;
  std::uint16_t code = 0;
  std::int32_t value = 0;
  // Read only for a decided step; the other kinds leave it at its default.
  route where = route::nobody;
};

step decided(std::uint16_t code, route where) {
  return {step::decided, code, 0, where};
}
step event(std::uint16_t code, std::int32_t value) {
  return {step::event, code, value};
}
const step settled{step::settled};
const step stopped{step::stopped};

// What the key device gets, as "CODE:VALUE" words.
std::string run(const std::vector<step>& steps) {
  // One state lives through the whole row, since a decision, a press and its release are separate
  // steps that must find each other; a new one for each row keeps the rows independent.
  key_routes routes;
  std::string sent;
  for (const step& s : steps) {
    // Fresh for each step, so a write is added to the string once, in the order the steps made it.
    key_writes writes;
    switch (s.kind) {
      case step::decided:
        // The lookup is dereferenced unchecked, so a decided step must name a key that belongs to
        // a button. Code 30 in the last row therefore appears only as an event.
        press_decided(routes, *button_of_key(s.code), s.where, writes);
        break;
      case step::event:
        route_key_event(routes, s.code, s.value, writes);
        break;
      case step::settled:
        settle(routes);
        break;
      case step::stopped:
        // This can write a release by itself: with 115 passing it gives 115:0, and the key's later
        // 2 and 0 events add nothing, so the desktop sees exactly one release.
        let_up(routes, writes);
        break;
    }
    for (const key_write& write : writes) {
      sent +=
          std::to_string(write.code) + ":" + std::to_string(write.value) + " ";
    }
  }
  return sent;
}

TEST(routing, key_events_follow_their_press) {
  struct row {
    const char* what;
    std::vector<step> steps;
    std::string sent;
  };
  // The place of settled is what many rows turn on. With volume_up decided for the desktop, an
  // event of value 1 before settled gives 115:1, while the same event after it gives nothing. In
  // the row with two keys, play is decided for the desktop only after its release and volume_up's
  // press were read, and nothing is sent for it.
  const std::vector<row> rows{
      {"a press for the desktop, held: press, autorepeat and release pass",
       {decided(volume_up, route::desktop), event(volume_up, 1), settled,
        event(volume_up, 2), event(volume_up, 2), event(volume_up, 0)},
       "115:1 115:2 115:2 115:0 "},
      {"a press of kelvo's own passes nothing",
       {decided(play, route::command), event(play, 1), settled, event(play, 2),
        event(play, 0)},
       ""},
      {"another kelvo's press passes nothing",
       {decided(play, route::nobody), event(play, 1), settled, event(play, 0)},
       ""},
      {"the key's press read before its report waits for the decision",
       {event(volume_up, 1), decided(volume_up, route::desktop), settled,
        event(volume_up, 0)},
       "115:1 115:0 "},
      {"a key's press that no report decided goes to nobody, release too",
       {event(volume_up, 1), settled, event(volume_up, 2), event(volume_up, 0)},
       ""},
      {"a decision that no key's press met is forgotten, not used later",
       {decided(volume_up, route::desktop), settled, event(volume_up, 1),
        event(volume_up, 0)},
       ""},
      {"the decision is the press's: the next press is decided anew",
       {decided(play, route::desktop), event(play, 1), settled, event(play, 0),
        decided(play, route::command), event(play, 1), settled, event(play, 0)},
       "164:1 164:0 "},
      {"a new press of a key still down (the driver releases it first)",
       {decided(play, route::desktop), event(play, 1), settled,
        decided(play, route::command), event(play, 0), event(play, 1), settled,
        event(play, 0)},
       "164:1 164:0 "},
      {"two keys' presses read before their reports, decided in turn",
       {event(play, 1), event(play, 0), event(volume_up, 1),
        decided(play, route::desktop), settled,
        decided(volume_up, route::command), settled, event(volume_up, 0)},
       ""},
      {"kelvo stops acting mid-press: the key is let up, the rest goes "
       "nowhere",
       {decided(volume_up, route::desktop), event(volume_up, 1), settled,
        event(volume_up, 2), stopped, event(volume_up, 2), event(volume_up, 0)},
       "115:1 115:2 115:0 "},
      {"a press of a key already down, which the driver never sends, lets "
       "the passing one up and waits for its own decision",
       {decided(volume_up, route::desktop), event(volume_up, 1), settled,
        event(volume_up, 1), event(volume_up, 0)},
       "115:1 115:0 "},
      {"a decision is spent on the press it met: a second press read with it "
       "waits for its own",
       {decided(play, route::desktop), event(play, 1), event(play, 0),
        event(play, 1), event(play, 0), settled},
       "164:1 164:0 "},
      {"the centre's key, and keys that are not the receiver's",
       {decided(centre, route::desktop), event(centre, 1), event(30, 1),
        settled, event(centre, 0), event(30, 0)},
       "28:1 28:0 "},
  };
  for (const row& r : rows) EXPECT_EQ(run(r.steps), r.sent) << r.what;
}

TEST(routing, the_key_a_report_presses) {
  report_settings settings;
  settings.commands.at(button::play, press_kind::plain) = "true";
  settings.commands.at(button::centre, press_kind::plain) = "true";
  // The fourth byte of the reports below is matched against this, which is why those with 7 there
  // count as another remote's.
  settings.keys.add(150);
  struct row {
    const char* what;
    std::vector<remote_report> reports;  // the last one is looked at
    // Empty where the last report must not count as a key's press. It is set apart from own
    // because another remote's press still names play here while own is false.
    std::optional<button> key;
    bool own;
  };
  const std::vector<row> rows{
      {"a press of play", {{0x25, 0x87, 0xee, 150, 0x04}}, button::play, true},
      {"a press of volume up, which has no command",
       {{0x25, 0x87, 0xee, 150, 0x0a}},
       button::volume_up,
       false},
      {"another remote's press",
       {{0x25, 0x87, 0xee, 7, 0x04}},
       button::play,
       false},
      {"the aluminium centre's second frame",
       {{0x25, 0x87, 0xee, 150, 0x5c}, {0x25, 0x87, 0xee, 150, 0x05}},
       button::centre,
       true},
      {"its first frame", {{0x25, 0x87, 0xee, 150, 0x5c}}, std::nullopt, false},
      {"a repeat",
       {{0x25, 0x87, 0xee, 150, 0x0a}, {0x26, 0x87, 0xee, 150, 0x0a}},
       std::nullopt,
       false},
      {"a repeat that carries play's code, which fires play: no key's press",
       {{0x25, 0x87, 0xee, 150, 0x04}, {0x26, 0x87, 0xee, 150, 0x04}},
       std::nullopt,
       false},
      {"the remote's low battery",
       {{0x25, 0x87, 0xe0, 150, 0x06}},
       std::nullopt,
       false},
      {"another remote's message",
       {{0x25, 0x87, 0xe0, 7, 0x02}},
       std::nullopt,
       false},
  };
  for (const row& r : rows) {
    // Starts anew for each row, so a first frame left pending in one row cannot turn the next
    // row's play code into the centre.
    repeat_state state;
    report_outcome outcome;
    for (const remote_report& report : r.reports) {
      outcome = interpret_report(state, report, settings, milliseconds{});
      // Carries the first frame or the earlier press into the next report: 0x5c followed by 0x05
      // yields the centre only because the state is handed on.
      state = outcome.next;
    }
    // Takes the raw report beside its outcome, and both must be of the same, last report; the
    // outcomes of earlier ones have been overwritten by now.
    EXPECT_EQ(key_made_by(r.reports.back(), outcome), r.key) << r.what;
    EXPECT_EQ(is_own_press(outcome, settings), r.own) << r.what;
  }
}

}  // namespace
}  // namespace kelvo
