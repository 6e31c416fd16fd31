#include "remote/explain.h"

#include <algorithm>

namespace kelvo {
namespace {

// A line put together piece by piece; what does not fit is cut.
class line {
 public:
  explicit line(explain_text& buffer, std::string_view why_no_command = {})
      : buffer_(buffer), why_no_command_(why_no_command) {
    add("  ");
  }

  // Why a button has no command, where that is not only its line missing.
  std::string_view why_no_command() const { return why_no_command_; }

  void add(std::string_view text) {
    const std::size_t room = buffer_.size() - 1 - size_;
    const std::size_t taken = std::min(room, text.size());
    std::copy_n(text.begin(), taken,
                buffer_.begin() + static_cast<std::ptrdiff_t>(size_));
    size_ += taken;
  }

  void number(unsigned long long value) {
    std::array<char, 24> digits{};
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) add({&digits[--count], 1});
  }

  void hex(unsigned value) {
    constexpr std::string_view digits = "0123456789abcdef";
    if (value >= 0x10) add(digits.substr(value >> 4 & 0xF, 1));
    add(digits.substr(value & 0xF, 1));
  }

  // A duration as seconds with two decimals.
  void seconds(milliseconds duration) {
    const auto ms = static_cast<unsigned long long>(
        std::max<milliseconds::rep>(duration.count(), 0));
    number(ms / 1000);
    add(".");
    const unsigned long long hundredths = ms % 1000 / 10;
    if (hundredths < 10) add("0");
    number(hundredths);
    add(" s");
  }

  std::string_view done() {
    if (size_ >= buffer_.size() - 1) size_ = buffer_.size() - 2;
    buffer_[size_++] = '\n';
    return {buffer_.data(), size_};
  }

 private:
  explain_text& buffer_;
  std::string_view why_no_command_;
  std::size_t size_ = 0;
};

void button_of(line& out, const button_entry& entry, std::uint8_t key) {
  out.add(entry.word);
  out.add(", key ");
  out.number(key);
  out.add(": ");
}

// "runs COMMAND", or that there is none.
void runs(line& out, const report_settings& settings,
          const button_action& action) {
  const char* command = settings.commands.at(action.entry->which, action.kind);
  if (command == nullptr) {
    out.add("it has no command");
    if (!out.why_no_command().empty()) {
      out.add(": ");
      out.add(out.why_no_command());
    }
    return;
  }
  out.add("runs ");
  out.add(command);
}

void keys_taken(line& out, const key_set& keys) {
  bool first = true;
  for (std::uint8_t key = keys.next(0); key != 0; key = keys.next(key)) {
    const bool last = keys.next(key) == 0;
    if (!first) out.add(last ? " and " : ", ");
    out.number(key);
    first = false;
  }
}

std::string_view message_name(std::uint8_t code) {
  if (in_pair(code, 0x02)) return "pairing";
  if (in_pair(code, 0x04)) return "reset";
  return "a message";
}

// "repeat N of M"
void repeat_of(line& out, int repeat, int of) {
  out.add("repeat ");
  out.number(static_cast<unsigned>(repeat));
  out.add(" of ");
  out.number(static_cast<unsigned>(of));
}

// "WORD let go, runs COMMAND; ", where the report let a pending press go
// and that press's command starts first.
void let_go_first(line& out, const report_outcome& outcome,
                  const report_settings& settings) {
  if (outcome.let_go.entry == nullptr || outcome.earlier == 0) return;
  out.add(outcome.let_go.entry->word);
  out.add(" let go, ");
  runs(out, settings, *outcome.run.begin());
  out.add("; ");
}

// Why kelvo does not act, after "nothing: " or a press's button.
void not_acting_words(line& out, not_acting why, const char* aside_path) {
  switch (why) {
    case not_acting::stands_aside:
      out.add("this kelvo stands aside for ");
      out.add(aside_path != nullptr ? aside_path : "another kelvo");
      break;
    case not_acting::not_the_seats_user:
      out.add("this kelvo's user is not the seat's");
      break;
    case not_acting::another_kelvo:
      out.add("another kelvo of this receiver acts on its presses");
      break;
    case not_acting::comes_to_serve:
      out.add(
          "this kelvo comes to serve at this press, which another kelvo may "
          "have acted on: the next press acts");
      break;
  }
}

}  // namespace

std::string_view explain_report(const remote_report& report,
                                const report_outcome& outcome,
                                const report_settings& settings,
                                explain_text& buffer,
                                std::string_view why_no_command) {
  line out(buffer, why_no_command);
  const std::uint8_t key = outcome.remote_key;
  switch (outcome.verdict) {
    case report_verdict::pairing_key_found:
      out.add("the remote's pairing message: its key is ");
      out.number(key);
      break;
    case report_verdict::other_remote:
      out.add("nothing: key ");
      out.number(key);
      out.add(" is another remote's; this kelvo takes ");
      keys_taken(out, settings.keys);
      break;
    case report_verdict::not_its_press:
      if (is_keyless_repeat(report)) {
        out.add("nothing: a repeat of another remote's press");
      } else {
        out.add("nothing: a repeat from key ");
        out.number(report[3]);
        out.add(", another remote's, while the press is key ");
        out.number(outcome.next.last_report[3]);
        out.add("'s");
      }
      break;
    case report_verdict::another_kelvos:
      out.add(
          "nothing: a repeat of a press that is not this kelvo's (another "
          "kelvo of this receiver acts on it, or it began before this kelvo "
          "came to act)");
      break;
    case report_verdict::remote_message:
      out.add("nothing: the remote's own message (");
      out.add(message_name(report[4]));
      out.add("), key ");
      out.number(key);
      break;
    case report_verdict::low_battery:
      out.add("nothing: the remote with key ");
      out.number(key);
      out.add(" says its battery is low");
      break;
    case report_verdict::no_button:
      let_go_first(out, outcome, settings);
      if (in_pair(report[4], centre_first_frame)) {
        out.add("nothing yet: the first frame of the centre button, key ");
      } else if (in_pair(report[4], play_pause_first_frame)) {
        out.add("nothing yet: the first frame of the play/pause button, key ");
      } else {
        out.add("nothing: code ");
        out.hex(report[4]);
        out.add(" is no button, key ");
      }
      out.number(key);
      break;
    case report_verdict::press: {
      // A press that a fresh report let go ran its own command first.
      const bool pending = outcome.next.pending.entry != nullptr;
      let_go_first(out, outcome, settings);
      button_of(out, *outcome.pressed, key);
      if (pending) {
        out.add("waits for its hold (");
        out.seconds(settings.hold_time);
        out.add(") or its release");
      } else {
        runs(out, settings, *(outcome.run.end() - 1));
      }
      break;
    }
    case report_verdict::repeat: {
      const pending_press& pending = outcome.next.pending;
      if (pending.entry != nullptr) {
        button_of(out, *pending.entry, key);
        out.add("held ");
        out.seconds(held_for(pending.repeats));
        if (outcome.run.size() == 1) {
          out.add(": ");
          runs(out, settings, *outcome.run.begin());
        } else if (pending.held_ran) {
          out.add(", its held command ran");
        }
        break;
      }
      const button_entry* const press = outcome.repeated;
      const int refire_at = outcome.refire_at;
      const int repeat =
          outcome.refired ? refire_at : outcome.next.repeat_count;
      if (outcome.pressed != nullptr) {
        button_of(out, *outcome.pressed, key);
        if (outcome.refired) {
          out.add("fires again at ");
          repeat_of(out, repeat, refire_at);
          out.add(": ");
        } else {
          out.add("a repeat that carries its code: ");
        }
        runs(out, settings, *outcome.run.begin());
      } else if (press != nullptr) {
        button_of(out, *press, key);
        repeat_of(out, repeat, refire_at);
      } else {
        out.add("nothing: ");
        repeat_of(out, repeat, refire_at);
        out.add(" of code ");
        out.hex(outcome.next.last_report[4]);
        out.add(", which is no button");
      }
      break;
    }
  }
  return out.done();
}

std::string_view explain_time(const time_outcome& outcome,
                              const report_settings& settings,
                              explain_text& buffer) {
  const pending_press& pending = outcome.let_go;
  if (pending.entry == nullptr) return {};
  line out(buffer);
  button_of(out, *pending.entry, outcome.next.last_report[3]);
  if (pending.held_ran) {
    out.add("let go after its hold");
    return out.done();
  }
  out.add("let go, held ");
  out.seconds(held_for(pending.repeats));
  if (outcome.run.size() == 1) {
    out.add(": ");
    runs(out, settings, *outcome.run.begin());
  } else {
    out.add("; it has no command of its own");
  }
  return out.done();
}

std::string_view explain_not_acting(not_acting why, const char* aside_path,
                                    explain_text& buffer) {
  line out(buffer);
  out.add("nothing: ");
  not_acting_words(out, why, aside_path);
  return out.done();
}

std::string_view explain_dropped(const pending_press& press, std::uint8_t key,
                                 not_acting why, const char* aside_path,
                                 explain_text& buffer) {
  line out(buffer);
  if (press.entry == nullptr) return {};
  button_of(out, *press.entry, key);
  out.add("dropped before its release: ");
  not_acting_words(out, why, aside_path);
  return out.done();
}

}  // namespace kelvo
