/*
 * Turns the outcome of interpreting a report, or of time passing, into one printable line. Each
 * entry point builds a `line` over the caller's buffer, picks phrases by the outcome's verdict or
 * its pending presses, and returns a view from done(). The helpers append in reading order, so the
 * order of calls is the order of the words. Nothing is decided or run here: commands are looked up
 * through the settings only to be named, and the outcome has to belong to the very report passed
 * with it.
 */
#include "remote/explain.h"

#include <algorithm>

namespace kelvo {
namespace {

// A line put together piece by piece; what does not fit is cut.
class line {
 public:
  // Holds a reference to the caller's buffer, and done() returns a view into it, so the buffer
  // must outlive both; a second line built on the same buffer overwrites the first one's text.
  explicit line(explain_text& buffer, std::string_view why_no_command = {})
      : buffer_(buffer), why_no_command_(why_no_command) {
    add("  ");
  }

  // Why a button has no command, where that is not only its line missing.
  std::string_view why_no_command() const { return why_no_command_; }

  // Starts the line anew with `text`, without the indent.
  void restart(std::string_view text) {
    size_ = 0;
    add(text);
  }

  // Keeps size_ at or below buffer_.size() - 1, so the subtraction for the room cannot wrap. Once
  // the line is full, room is 0 and every later add() copies nothing.
  void add(std::string_view text) {
    const std::size_t room = buffer_.size() - 1 - size_;
    const std::size_t taken = std::min(room, text.size());
    std::copy_n(text.begin(), taken,
                buffer_.begin() + static_cast<std::ptrdiff_t>(size_));
    size_ += taken;
  }

  // Digits come out lowest first and are then added from the back: 150 is stored as 0, 5, 1 and
  // written as "150". The do loop makes 0 give one digit, and 24 places hold the 20 digits of the
  // largest 64-bit value.
  void number(unsigned long long value) {
    std::array<char, 24> digits{};
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) add({&digits[--count], 1});
  }

  // Writes the low eight bits without padding: 0xf9 gives "f9", 0x05 gives "5". A caller that
  // needs two digits adds the zero itself, as code_name() does.
  void hex(unsigned value) {
    constexpr std::string_view digits = "0123456789abcdef";
    if (value >= 0x10) add(digits.substr(value >> 4 & 0xF, 1));
    add(digits.substr(value & 0xF, 1));
  }

  // A duration as seconds with two decimals.
  void seconds(milliseconds duration) {
    // A negative duration counts as 0, since the cast to unsigned would otherwise make it huge.
    const auto ms = static_cast<unsigned long long>(
        std::max<milliseconds::rep>(duration.count(), 0));
    number(ms / 1000);
    add(".");
    // Cut, not rounded: 1057 ms gives 1 and 57 / 10 = 5, which the added zero turns into "1.05 s"
    // rather than "1.5 s".
    const unsigned long long hundredths = ms % 1000 / 10;
    if (hundredths < 10) add("0");
    number(hundredths);
    add(" s");
  }

  std::string_view done() {
    // A full line gives up its last character so that the newline always fits: with 1400 places,
    // size_ 1399 goes back to 1398 and the view is 1399 long. No terminating null is written, so
    // the result must be used by its length.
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

// Another kind of remote's code by its name in a buttons file: "nec-f9".
void code_name(line& out, std::uint8_t code) {
  out.add("nec-");
  // Padded to two digits, so code 5 reads "nec-05".
  if (code < 0x10) out.add("0");
  out.hex(code);
}

void code_of(line& out, std::uint8_t code) {
  code_name(out, code);
  out.add(", another kind of remote: ");
}

// What an action is of: "play" or "nec-f9".
void name_of(line& out, const button_action& action) {
  // A null entry is what marks an action as another kind of remote's; only then is `code` the
  // thing to name.
  if (action.entry != nullptr) {
    out.add(action.entry->word);
  } else {
    code_name(out, action.code);
  }
}

// "runs COMMAND", or that there is none.
void runs(line& out, const report_settings& settings,
          const button_action& action) {
  // A missing command is a normal case here, so callers may pass the action of a button that has
  // nothing bound to it.
  const char* command = command_of(settings, action);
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
  // Relies on next() giving 0 after the last key, which is also how the last one is recognised
  // before it is written: 7, 42 and 150 give "7, 42 and 150". An empty set writes nothing.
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
  // `earlier` has to be tested before run is read: a press let go without running anything leaves
  // no action of its own at the front of run.
  if (outcome.let_go.entry == nullptr || outcome.earlier == 0) return;
  name_of(out, *outcome.run.begin());
  out.add(" let go, ");
  runs(out, settings, *outcome.run.begin());
  out.add("; ");
}

// Why kelvo does not act, after "nothing: " or a press's button.
void not_acting_words(line& out, not_acting why, const char* aside_path) {
  switch (why) {
    case not_acting::stands_aside:
      out.add("this kelvo stands aside for ");
      // The path may be null; the words then fall back to a general name.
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

// "Held 0.32 s", and what the hold ran.
void held_words(line& out, const report_settings& settings, int repeats,
                bool held_ran, const action_list& run) {
  out.add("held ");
  out.seconds(held_for(repeats));
  // Tested before held_ran, so that the report at which the held command starts names that
  // command, while later reports of the same hold only say that it ran.
  if (run.size() == 1) {
    out.add(": ");
    runs(out, settings, *run.begin());
  } else if (held_ran) {
    out.add(", its held command ran");
  }
}

// What a whole frame of another kind of remote did.
void other_frame(line& out, const remote_report& report,
                 const report_outcome& outcome,
                 const report_settings& settings) {
  // In these frames byte 3 is the code and byte 4 its check, whereas an Apple remote's report has
  // its key in byte 3 and its code in byte 4.
  const std::uint8_t code = report[3];
  // A press of another code that it let go ran its own command first.
  if (outcome.verdict == report_verdict::code_press && outcome.earlier > 0) {
    name_of(out, *outcome.run.begin());
    out.add(" let go, ");
    runs(out, settings, *outcome.run.begin());
    out.add("; ");
  }
  // Comes after the let-go words, so one line can name the earlier press's command and still say
  // that this code has none. Either kind of command counts as bound.
  if (!settings.commands.code_has_any(code)) {
    out.add("nothing: code ");
    out.hex(code);
    out.add(" of another kind of remote (NEC), not an Apple remote; a line \"");
    code_name(out, code);
    out.add(" COMMAND\" in the buttons file binds it");
    return;
  }
  const other_press& other = outcome.next.other;
  if (outcome.verdict == report_verdict::code_press) {
    code_of(out, code);
    if (other.pending) {
      out.add("waits for its hold (");
      out.seconds(settings.hold_time);
      out.add(") or its release");
    } else {
      // The action is made up on the spot for the lookup: the null entry selects the code, and the
      // key is 0 because such a remote has none.
      runs(out, settings, {nullptr, press_kind::plain, code, 0});
    }
    return;
  }
  code_of(out, code);
  // A pending press has a held command still to be settled, so its repeats measure a hold; only
  // without one do they count towards firing again.
  if (other.pending) {
    held_words(out, settings, other.repeats, other.held_ran, outcome.run);
  } else if (outcome.refired) {
    out.add("fires again at ");
    repeat_of(out, outcome.refire_at, outcome.refire_at);
    out.add(": ");
    runs(out, settings, {nullptr, press_kind::plain, code, 0});
  } else {
    // The count of repeats runs on through the whole press, so the remainder gives the place in
    // the current round: with refire_at 5, the 7th repeat reads "repeat 2 of 5". refire_at must
    // not be 0 here.
    repeat_of(out, other.repeats % outcome.refire_at, outcome.refire_at);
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
  // There is no default case: a verdict added without one of its own would come out as the bare
  // indent and a newline.
  switch (outcome.verdict) {
    case report_verdict::code_press:
    case report_verdict::code_repeat:
      other_frame(out, report, outcome, settings);
      break;
    case report_verdict::code_damaged:
      out.add("nothing: a damaged frame of another kind of remote (NEC): ");
      out.add("its code ");
      out.hex(report[3]);
      out.add(" and check ");
      out.hex(report[4]);
      out.add(" do not add up to ff");
      break;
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
      // A keyless repeat names no sender, so only the other form can set its key, in byte 3,
      // against the key of the press being followed, kept in last_report.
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
      // "Nothing yet" because the play code that may follow settles the press: 0x04 after 0x5C is
      // the centre, after 0x5E it is play.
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
        // The last action is this press's own; where an earlier press was let go, its action
        // stands in front and has been named already. run must not be empty here.
        runs(out, settings, *(outcome.run.end() - 1));
      }
      break;
    }
    case report_verdict::repeat: {
      const pending_press& pending = outcome.next.pending;
      if (pending.entry != nullptr) {
        button_of(out, *pending.entry, key);
        held_words(out, settings, pending.repeats, pending.held_ran,
                   outcome.run);
        break;
      }
      const button_entry* const press = outcome.repeated;
      const int refire_at = outcome.refire_at;
      // A repeat that fires again is shown as the full count, such as "repeat 5 of 5", whatever
      // count the next state starts from.
      const int repeat =
          outcome.refired ? refire_at : outcome.next.repeat_count;
      // `pressed` set on a repeat means that the repeat ran the button's command; with only
      // `repeated` set, the repeat was just counted.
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

namespace {

// "let go, held 0.10 s: runs COMMAND", for a press that ran `own` (nullptr
// for none) at its release.
void let_go_words(line& out, const report_settings& settings, int repeats,
                  bool held_ran, const button_action* own) {
  // After a hold that ran its command the release runs nothing, so neither a duration nor a
  // command is given.
  if (held_ran) {
    out.add("let go after its hold");
    return;
  }
  out.add("let go, held ");
  out.seconds(held_for(repeats));
  if (own != nullptr) {
    out.add(": ");
    runs(out, settings, *own);
  } else {
    out.add("; it has no command of its own");
  }
}

}  // namespace

std::string_view explain_time(const time_outcome& outcome,
                              const report_settings& settings,
                              explain_text& buffer) {
  const pending_press& pending = outcome.let_go;
  // The empty view tells the caller that there is nothing to print; the buffer is left untouched.
  if (pending.entry == nullptr && !outcome.other_let_go) return {};
  line out(buffer);
  // The actions are the Apple press's, then the other kind of remote's.
  const button_action* action = outcome.run.begin();
  // Hands out the next action only if it is of the kind asked for, and moves on only then. If the
  // Apple press ran nothing and code f9 did, own(false) gives nullptr and leaves the action for
  // own(true). The calls must therefore keep the order of run: Apple press first.
  const auto own = [&](bool is_code) -> const button_action* {
    if (action == outcome.run.end() || (action->entry == nullptr) != is_code) {
      return nullptr;
    }
    return action++;
  };
  if (pending.entry != nullptr) {
    button_of(out, *pending.entry, outcome.next.last_report[3]);
    let_go_words(out, settings, pending.repeats, pending.held_ran, own(false));
  }
  if (const std::optional<other_press>& other = outcome.other_let_go) {
    if (pending.entry != nullptr) out.add("; ");
    code_of(out, other->code);
    let_go_words(out, settings, other->repeats, other->held_ran, own(true));
  }
  return out.done();
}

std::string_view explain_code_in_pairing_mode(std::uint8_t code,
                                              explain_text& buffer) {
  line out(buffer);
  // Replaces the indent, as this message stands by itself and does not follow a report's trace
  // line.
  out.restart("kelvo: pairing mode: code ");
  out.hex(code);
  out.add(
      " is another kind of remote's (NEC), not an Apple remote: it has no "
      "pairing key; to give this button a command, give the buttons file a "
      "line \"");
  code_name(out, code);
  out.add(" COMMAND\"");
  return out.done();
}

std::string_view explain_not_acting(not_acting why, const char* aside_path,
                                    explain_text& buffer) {
  line out(buffer);
  out.add("nothing: ");
  not_acting_words(out, why, aside_path);
  return out.done();
}

std::string_view explain_dropped(const button_action& press, not_acting why,
                                 const char* aside_path, explain_text& buffer) {
  line out(buffer);
  // The action carries its own key, so no report or outcome is needed to name the press.
  if (press.entry != nullptr) {
    button_of(out, *press.entry, press.key);
  } else {
    code_of(out, press.code);
  }
  out.add("dropped before its release: ");
  not_acting_words(out, why, aside_path);
  return out.done();
}

}  // namespace kelvo
