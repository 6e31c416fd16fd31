#include "process/followed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/say.h"

namespace kelvo {
namespace {

// How long `since` (set now where it is not yet) has lasted at `now`, and
// whether that is less than `wait`, in which case `look_again` becomes the
// moment it will have lasted that long.
bool still_within(std::optional<milliseconds>& since, milliseconds now,
                  milliseconds wait, std::optional<milliseconds>& look_again) {
  // The start is kept over repeated calls, so looking again does not put the end off. With `since`
  // at 1000 and a wait of 300, a call at 1100 asks for another look at 1300, and the call at 1300
  // returns false. Clearing `since` is left to the caller.
  if (!since) since = now;
  if (now - *since >= wait) return false;
  look_again = *since + wait;
  return true;
}

}  // namespace

// Touches no file and no clock, so the same arguments give the same verdict. Decisions compare
// with the old `state`, while changes go into `next`; a branch that returns early thus leaves the
// commands and the file's state as they were, with at most a timer started or cleared.
follow_verdict follow(const follow_state& state, const reading_facts& facts,
                      milliseconds now) {
  follow_verdict verdict;
  follow_state& next = verdict.next;
  next = state;
  // A save under way is waited for, unless its writer has kept quiet for
  // long: the old text is whole, the new one may not be yet.
  if (facts.being_written) {
    if (still_within(next.save_since, now, quiet_save, verdict.look_again)) {
      return verdict;
    }
  } else {
    next.save_since.reset();
  }
  switch (facts.kind) {
    // A reading mixed with a write proves neither a missing nor an empty file, so both of those
    // timers run on.
    case reading_kind::overlapped:
      verdict.look_again = now + reread_delay;
      return verdict;
    case reading_kind::missing:
      next.empty_since.reset();
      if (state.state == file_state::gone) return verdict;
      // Some programs save by removing the file and putting a new one in its place. The old
      // commands act until the file has been missing for the whole of `missing_grace`.
      if (still_within(next.missing_since, now, missing_grace,
                       verdict.look_again)) {
        return verdict;
      }
      next.missing_since.reset();
      next.state = file_state::gone;
      next.text_empty = true;
      verdict.news = follow_news::gone;
      return verdict;
    // A refusal counts at once, without a wait. `take` stays false, so the commands taken before
    // remain in use.
    case reading_kind::refused:
      next.missing_since.reset();
      next.empty_since.reset();
      next.state = file_state::refused;
      verdict.news = follow_news::refused;
      return verdict;
    case reading_kind::whole:
      break;
  }
  next.missing_since.reset();
  // A text that empties, or a file that comes back empty, may be a save
  // that has not written yet: it is taken once the same empty file is read
  // again a moment later.
  const bool empty_already =
      state.state == file_state::usable && state.text_empty;
  // At the start there are no older commands to protect, so an empty file is taken at once. Later,
  // the first empty reading starts the timer, and a further one with the same identity lets it run
  // on; a changed identity starts it afresh, since someone is still at work on the file.
  if (facts.empty && state.state != file_state::unread && !empty_already) {
    if (facts.changed) next.empty_since.reset();
    if (still_within(next.empty_since, now, empty_confirmation,
                     verdict.look_again)) {
      return verdict;
    }
  }
  next.empty_since.reset();
  verdict.take = true;
  // The same text under a new identity, as after a touch, is taken without news: apply() then
  // records the new identity and look() need not read again. A return from refused or gone is news
  // even with the same text.
  if (state.state != file_state::unread &&
      (!facts.same_text || state.state != file_state::usable)) {
    verdict.news = follow_news::taken_up;
  }
  next.state = file_state::usable;
  next.text_empty = facts.empty;
  return verdict;
}

// Remembers the last text said, so that a fault found on every look is reported once. True means
// that there is nothing new to say; on false the text has already been stored, and the caller is
// expected to say it.
bool said_before(buttons_message& said, std::size_t& said_size,
                 std::string_view text) {
  const std::string_view last(said.data(), said_size);
  if (text == last) return true;
  said_size = std::min(text.size(), said.size());
  std::copy_n(text.begin(), said_size, said.begin());
  return false;
}

std::string_view followed_file::open(const char* path, role whose,
                                     milliseconds now,
                                     buttons_message& message) {
  path_ = path;
  role_ = whose;
  absolute_.fill('\0');
  const std::string_view given(path);
  std::size_t at = 0;
  buttons_load cannot;
  cannot.refusal = buttons_refusal::cannot_open;
  if (given.empty() || given.front() != '/') {
    // One byte is held back for the slash that joins the directory to the name. It overwrites
    // getcwd()'s NUL, and the zeros from fill() end the path again.
    if (getcwd(absolute_.data(), absolute_.size() - 1) == nullptr) {
      cannot.error = errno;
      state_.state = file_state::refused;
      return describe_refusal(path, cannot, message);
    }
    at = std::strlen(absolute_.data());
    // The root directory already ends in a slash: "/" keeps its length of 1, while "/home" grows
    // from 5 to 6.
    if (at > 1) absolute_[at++] = '/';
  }
  if (at + given.size() >= absolute_.size()) {
    cannot.error = ENAMETOOLONG;
    state_.state = file_state::refused;
    return describe_refusal(path, cannot, message);
  }
  std::copy(given.begin(), given.end(),
            absolute_.begin() + static_cast<std::ptrdiff_t>(at));
  // Watching begins before the first reading, so that a write between the two is not missed. The
  // calls that follow may change errno, which is why it is saved here and put back at the end for
  // the caller.
  watched_ = watch_.watch(absolute_.data());
  const int watch_error = errno;

  const reading_facts facts = read_spare(message);
  std::string_view refused;
  if (facts.kind == reading_kind::missing) {
    // Missing at the start is not a moment of a save: it is gone.
    state_.state = file_state::gone;
    refused = describe_refusal(path_, last_load_, message);
  } else {
    apply(follow(state_, facts, now));
    if (facts.kind == reading_kind::refused) refused = message.data();
  }
  // Whoever opened it says what is to be said of the start, and what it
  // says is not said again.
  if (role_ == role::own) {
    static_cast<void>(said_before(said_, said_size_, refused));
  } else {
    buttons_message words{};
    static_cast<void>(said_before(said_, said_size_, aside_words(words)));
  }
  errno = watch_error;
  return refused;
}

reading_facts followed_file::read_spare(buttons_message& message) {
  reading_facts facts;
  const std::size_t spare = 1 - current_;
  // What the watch told before the reading is taken in with it; what it
  // tells of while the file is read has the reading done again.
  static_cast<void>(watch_.collect());
  const buttons_load before = last_load_;
  last_load_ =
      load_buttons_file(AT_FDCWD, absolute_.data(), texts_[spare],
                        role_ == role::own ? buttons_use::its_commands_run
                                           : buttons_use::tells_only);
  facts.changed = !before.identity_known || !last_load_.identity_known ||
                  !(before.identity == last_load_.identity);
  const platform::file_events during = watch_.collect();
  facts.being_written = watch_.being_written();
  const buttons_load& load = last_load_;
  if (load.refusal == buttons_refusal::cannot_open && load.error == ENOENT) {
    facts.kind = reading_kind::missing;
  } else if (load.refusal != buttons_refusal::none) {
    facts.kind = reading_kind::refused;
    static_cast<void>(describe_refusal(path_, load, message));
  } else if (load.changed_while_read || during.file) {
    facts.kind = reading_kind::overlapped;
  } else {
    const buttons_text& read = texts_[spare];
    const buttons_text& in_use = texts_[current_];
    facts.empty = read.size == 0;
    facts.same_text =
        read.size == in_use.size &&
        std::equal(read.bytes.begin(),
                   read.bytes.begin() + static_cast<std::ptrdiff_t>(read.size),
                   in_use.bytes.begin());
    spare_reading_ = load.reading;
  }
  return facts;
}

// True when the commands in use were replaced or dropped. A refusal gives false, as the commands
// stay. Without `forced`, a stat() that matches the identity last kept spares the reading; after a
// reading that was not kept there is no identity, so the file is read again.
bool followed_file::look(milliseconds now, bool forced) {
  if (!forced) {
    struct stat status {};
    if (stat(absolute_.data(), &status) == 0) {
      if (identity_ && *identity_ == identity_of(status)) return false;
    } else if (errno == ENOENT && state_.state == file_state::gone) {
      return false;
    }
  }
  // What the path leads to now is watched, wherever its links and
  // directories went.
  watched_ = watch_.watch(absolute_.data());
  buttons_message message{};
  const reading_facts facts = read_spare(message);
  const follow_verdict verdict = follow(state_, facts, now);
  apply(verdict);
  say_news(verdict.news, facts.kind == reading_kind::refused
                             ? std::string_view(message.data())
                             : std::string_view{});
  return verdict.take || verdict.news == follow_news::gone;
}

void followed_file::apply(const follow_verdict& verdict) {
  state_ = verdict.next;
  due_ = verdict.look_again;
  // What was read is what the path named, unless the reading is not kept
  // (a save under way, a moment missing or empty): then the next press
  // looks again.
  identity_.reset();
  if (verdict.take) {
    // The text and the reading that points into it change together. The old text becomes the
    // spare, so a command pointer obtained earlier holds good only until the next reading.
    current_ = 1 - current_;
    reading_ = spare_reading_;
    identity_ = last_load_.identity;
  } else if (verdict.news == follow_news::refused &&
             last_load_.identity_known) {
    // Remembering a refused file's identity keeps an unchanged one from being read at every look.
    identity_ = last_load_.identity;
  } else if (verdict.news == follow_news::gone) {
    reading_ = buttons_reading{};
  }
}

bool followed_file::take_watch_events(milliseconds now) {
  const platform::file_events events = watch_.collect();
  if (!events.file) return false;
  return look(now, true);
}

// Comes after apply(), because the words for the other kelvo's file and the ending of a refusal
// are drawn from the new state and reading.
void followed_file::say_news(follow_news news, std::string_view refusal) {
  if (news == follow_news::none) return;
  if (role_ == role::other) {
    buttons_message words{};
    const std::string_view aside = aside_words(words);
    if (!said_before(said_, said_size_, aside)) {
      platform::say(platform::say_level::notice, "%.*s",
                    static_cast<int>(aside.size()), aside.data());
    }
    return;
  }
  switch (news) {
    case follow_news::none:
      break;
    case follow_news::taken_up:
      // Forgetting the last message lets the same fault be reported again if it comes back after a
      // good reading.
      said_size_ = 0;
      platform::say(platform::say_level::notice,
                    "%s: read again; its commands act from the next press",
                    path_);
      break;
    case follow_news::refused:
      if (said_before(said_, said_size_, refusal)) break;
      platform::say(platform::say_level::warning, "%.*s; %s",
                    static_cast<int>(refusal.size()), refusal.data(),
                    reading_.commands.any()
                        ? "the commands it gave before go on"
                        : "it gives no command until it can be used");
      break;
    case follow_news::gone:
      if (said_before(said_, said_size_, "gone")) break;
      platform::say(platform::say_level::warning,
                    "%s: %s: it gives no command until it is back", path_,
                    std::strerror(ENOENT));
      break;
  }
}

std::string_view followed_file::why_it_gives_none(
    buttons_message& message) const {
  switch (state_.state) {
    case file_state::gone:
      return platform::printed(
          message, std::snprintf(message.data(), message.size(),
                                 "%s: %s: it gives no command until it is back",
                                 path_, std::strerror(ENOENT)));
    case file_state::refused: {
      if (reading_.commands.any()) return {};
      buttons_message why{};
      const std::string_view refusal = describe_refusal(path_, last_load_, why);
      return platform::printed(
          message,
          std::snprintf(message.data(), message.size(),
                        "%.*s; kelvo waits until it can be used",
                        static_cast<int>(refusal.size()), refusal.data()));
    }
    case file_state::unread:
    case file_state::usable:
      break;
  }
  return {};
}

// Whether the last reading could not be made at all: the file cannot be
// opened or read by this user.
bool followed_file::unreadable() const {
  return state_.state == file_state::refused &&
         (last_load_.refusal == buttons_refusal::cannot_open ||
          last_load_.refusal == buttons_refusal::cannot_read);
}

bool followed_file::has_this_kelvo_stand_aside() const {
  switch (state_.state) {
    case file_state::usable:
      return reading_.commands.any();
    case file_state::refused:
      // Its kelvo goes on with what it gave before a change it refuses;
      // what a file this user cannot read gives is not known, and the lock
      // keeps two kelvos from acting on one press whatever this one does.
      return !unreadable() && reading_.commands.any();
    case file_state::unread:
    case file_state::gone:
      break;
  }
  return false;
}

std::string_view followed_file::aside_words(buttons_message& message) const {
  int length = 0;
  switch (state_.state) {
    case file_state::unread:
      return {};
    case file_state::usable:
    case file_state::gone:
      length = std::snprintf(message.data(), message.size(),
                             has_this_kelvo_stand_aside()
                                 ? "%s gives commands: this kelvo stands aside"
                                 : "%s gives no command: this kelvo serves",
                             path_);
      break;
    case file_state::refused:
      if (unreadable()) {
        length = std::snprintf(message.data(), message.size(),
                               "%s cannot be read (%s): this kelvo serves",
                               path_, std::strerror(last_load_.error));
      } else {
        buttons_message why{};
        const std::string_view refusal =
            describe_refusal(path_, last_load_, why);
        length = std::snprintf(
            message.data(), message.size(),
            has_this_kelvo_stand_aside()
                ? "%s cannot be used (%.*s): its kelvo goes on with the "
                  "commands it gave before, and this kelvo stands aside"
                : "%s cannot be used (%.*s): it gives no command, and this "
                  "kelvo serves",
            path_, static_cast<int>(refusal.size()), refusal.data());
      }
      break;
  }
  return platform::printed(message, length);
}

}  // namespace kelvo
