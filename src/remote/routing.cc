#include "remote/routing.h"

namespace kelvo {
namespace {

// A key's press, read and decided: it passes or goes to nobody, with its
// autorepeat and its release.
void start_press(key_routes::key& key, std::uint16_t code, route where,
                 key_writes& writes) {
  key.waiting = false;
  key.decided.reset();
  key.passing = where == route::desktop;
  if (key.passing) writes.add(code, key_pressed);
}

}  // namespace

void press_decided(key_routes& routes, button which, route where,
                   key_writes& writes) {
  key_routes::key& key = routes.keys[static_cast<std::size_t>(which)];
  if (key.waiting) {
    start_press(key, key_of_button[static_cast<std::size_t>(which)], where,
                writes);
  } else {
    key.decided = where;
  }
}

void route_key_event(key_routes& routes, std::uint16_t code, std::int32_t value,
                     key_writes& writes) {
  const std::optional<button> which = button_of_key(code);
  if (!which) return;
  key_routes::key& key = routes.keys[static_cast<std::size_t>(*which)];
  switch (value) {
    case key_pressed:
      // A press of a key that is down already is not one the driver
      // sends: the one before it went to nobody.
      if (key.passing) writes.add(code, key_released);
      key.passing = false;
      if (key.decided) {
        start_press(key, code, *key.decided, writes);
      } else {
        key.waiting = true;
      }
      return;
    case key_autorepeat:
      if (key.passing) writes.add(code, key_autorepeat);
      return;
    case key_released:
      if (key.passing) writes.add(code, key_released);
      key.passing = false;
      key.waiting = false;
      return;
    default:
      return;
  }
}

void settle(key_routes& routes) {
  for (key_routes::key& key : routes.keys) key.decided.reset();
}

void let_up(key_routes& routes, key_writes& writes) {
  for (std::size_t i = 0; i < routes.keys.size(); ++i) {
    key_routes::key& key = routes.keys[i];
    if (key.passing) writes.add(key_of_button[i], key_released);
    key = {};
  }
}

}  // namespace kelvo
