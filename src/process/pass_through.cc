#include "process/pass_through.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/key_device.h"
#include "platform/say.h"

namespace kelvo {
namespace {

// The events read at a time; more are read while they come.
constexpr std::size_t records_at_a_time = 32;

// Says once why no key goes on to the desktop, and what would mend it.
void say_no_key_device(const char* what, int error) {
  const char* const fix =
      error == ENOENT || error == ENODEV || error == ENXIO
          ? "load the uinput module for them to go on to the desktop"
      : error == EACCES || error == EPERM
          ? "give this user write access to it for them to go on to the "
            "desktop (see the README)"
          : "they go on to the desktop where uinput works";
  platform::say(platform::say_level::warning,
                "cannot %s %s (%s): the buttons without a command do "
                "nothing; %s",
                what, platform::uinput_path, std::strerror(error), fix);
}

}  // namespace

void pass_through::open() {
  if (opened_) return;
  opened_ = true;
  uinput_.reset(platform::open_uinput());
  if (!uinput_.valid()) {
    failed_ = "open";
    error_ = errno;
  }
}

void pass_through::input_held(int input_fd) {
  // Where the open failed, it is tried again at each hold: on a desktop the
  // node's access comes with the seat, a moment before or after the
  // receiver's.
  if (!device_made_ && !uinput_.valid()) opened_ = false;
  started_ = true;
  open();
  if (!device_made_ && uinput_.valid()) {
    if (platform::create_key_device(uinput_.get(), input_fd) == 0) {
      device_made_ = true;
    } else {
      failed_ = "make a key device with";
      error_ = errno;
      uinput_.reset();
    }
  }
  if (!device_made_) return;
  routes_ = {};
  passing_ = true;
}

bool pass_through::has_keys_down() const {
  return passes() &&
         std::any_of(routes_.keys.begin(), routes_.keys.end(),
                     [](const key_routes::key& key) { return key.passing; });
}

void pass_through::missed() {
  if (said_ || failed_ == nullptr) return;
  said_ = true;
  say_no_key_device(failed_, error_);
}

void pass_through::stopped() {
  started_ = false;
  if (!passing_) return;
  passing_ = false;
  key_writes writes;
  let_up(routes_, writes);
  send(writes);
}

void pass_through::press(button which, route where) {
  if (!passes()) return;
  key_writes writes;
  press_decided(routes_, which, where, writes);
  send(writes);
}

void pass_through::take_events(int input_fd) {
  if (!passes()) return;
  std::array<platform::input_record, records_at_a_time> records{};
  for (;;) {
    const int count =
        platform::read_input_records(input_fd, records.data(), records.size());
    if (count <= 0) break;
    for (int i = 0; i < count; ++i) {
      const platform::input_record& record =
          records[static_cast<std::size_t>(i)];
      key_writes writes;
      // Events were lost: what is down is not known any more.
      if (record.type == platform::event_sync &&
          record.code == platform::sync_dropped) {
        let_up(routes_, writes);
      } else if (record.type == platform::event_key) {
        route_key_event(routes_, record.code, record.value, writes);
      }
      send(writes);
    }
    if (static_cast<std::size_t>(count) < records.size()) break;
  }
  settle(routes_);
}

void pass_through::send(const key_writes& writes) {
  for (const key_write& write : writes) {
    // The key device takes what it is given at once; a write that fails
    // loses that event alone.
    static_cast<void>(
        platform::send_key(uinput_.get(), write.code, write.value));
  }
}

}  // namespace kelvo
