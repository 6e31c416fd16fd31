// A buttons file as kelvo follows it while it runs: its own (-c), and the
// other kelvo's (-s), while which gives a command this one stands aside.
//
// What a file gives is what its path names at the moment of use. At each
// press kelvo asks the kernel what the path names now (stat(), through
// every link and mount) and reads the file again, whole, where that differs
// from what it read last. The watch only has a change taken up, and said,
// before the next press, and ends a wait. follow() decides what a reading
// does, the time passed in; followed_file does the looking and the reading.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/watch.h"
#include "process/buttons_file.h"
#include "remote/report.h"

namespace kelvo {

// A save is whole once its writer closes the file; one that stays open
// this long after it began is read as it is.
inline constexpr milliseconds quiet_save{2000};
// A file that goes for a moment, as an editor's save renames it away before
// it writes the new one, is taken to be gone only once it stays so.
inline constexpr milliseconds missing_grace{1000};
// A save in place empties the file when its writer opens it, before it
// writes, and that opening tells no one. A file found empty is taken to be
// so only when it still is this much later.
inline constexpr milliseconds empty_confirmation{200};
// A reading that a write overlapped is tried again this much later.
inline constexpr milliseconds reread_delay{100};

enum class file_state : std::uint8_t {
  unread,   // not read yet
  usable,   // its text gives the commands
  refused,  // the last reading could not be used: what it gave before stays
  gone,     // missing for longer than a moment: it gives no command
};

// What the following of a file remembers between its readings.
struct follow_state {
  file_state state = file_state::unread;
  bool text_empty = true;  // what the file gives now is an empty text
  std::optional<milliseconds> missing_since;
  std::optional<milliseconds> empty_since;
  std::optional<milliseconds> save_since;  // a save under way began
};

enum class reading_kind : std::uint8_t {
  whole,       // read whole, and it can be used
  refused,     // it cannot be used
  missing,     // there is no file at the path
  overlapped,  // it was written while it was read
};

// What one reading found.
struct reading_facts {
  reading_kind kind = reading_kind::whole;
  bool being_written = false;  // the watch saw a save begin and not end
  bool empty = false;          // whole, and empty
  bool same_text = false;      // whole, and the text already in use
  // What was read is another version than the reading before it read (its
  // size or times differ): a file that empties again has not stayed empty.
  bool changed = true;
};

enum class follow_news : std::uint8_t {
  none,
  taken_up,  // a changed text, or one usable again, now gives the commands
  refused,   // it cannot be used; what it gave before stays
  gone,      // it is gone for good, and gives no command
};

struct follow_verdict {
  follow_state next;
  bool take = false;  // the reading replaces the text in use
  follow_news news = follow_news::none;
  // When to look again without a change: a save still under way, a file
  // missing or empty for a moment, a reading overlapped.
  std::optional<milliseconds> look_again;
};

// What a reading at `now` does to a file followed in `state`.
follow_verdict follow(const follow_state& state, const reading_facts& facts,
                      milliseconds now);

class followed_file {
 public:
  // Whose file this is, which decides the words for what it does.
  enum class role : std::uint8_t {
    own,    // its commands are this kelvo's
    other,  // while it gives any, this kelvo stands aside
  };

  followed_file() = default;
  followed_file(const followed_file&) = delete;
  followed_file& operator=(const followed_file&) = delete;

  // Reads the file at `path` for the first time and starts following it,
  // made absolute so that it is found after the daemon has moved to /.
  // Returns "" when the file can be used, and otherwise why not (in
  // `message`): a file that is missing or cannot be used gives no command
  // until it can. Says nothing.
  std::string_view open(const char* path, role whose, milliseconds now,
                        buttons_message& message);

  // Looks at the file: with `forced`, reads it; otherwise (at a press) only
  // where what its path names is not what was read last. Returns true when
  // what the file gives changed.
  bool look(milliseconds now, bool forced);

  // What the watch told of, taken up; true when what the file gives
  // changed.
  bool take_watch_events(milliseconds now);

  // When to look again without a change, or nullopt.
  std::optional<milliseconds> due() const { return due_; }

  // What the file gives now: nothing while it is gone or was never usable.
  const buttons_reading& reading() const { return reading_; }

  // The line of `command` in what the file gives now, counted from 1; 0
  // where the command is not the file's.
  std::size_t line_of(const char* command) const {
    return line_of_command(texts_[current_], command);
  }

  // For the other kelvo's file: whether this kelvo stands aside for it,
  // which is only ever a preference, since the receiver's lock keeps two
  // kelvos from acting on one press. A file that gives a command does. One
  // that cannot be used does as its kelvo does: it goes on with what the
  // file gave before. One that cannot be read does not, nor one that is
  // gone.
  bool has_this_kelvo_stand_aside() const;

  // For kelvo's own file: why it gives no command, where that is its state
  // rather than its text (it cannot be used and never could, or it is
  // gone), in the words kelvo says it with; otherwise "".
  std::string_view why_it_gives_none(buttons_message& message) const;

  // What has_this_kelvo_stand_aside() is, in words, without the program's
  // name: "FILE gives commands: this kelvo stands aside" and the like.
  std::string_view aside_words(buttons_message& message) const;

  // Whether the file is followed at all: open() was called.
  bool in_use() const { return path_ != nullptr; }
  const char* path() const { return path_; }
  // The watch's descriptor, to poll, or -1.
  int watch_fd() const { return watch_.fd(); }
  // Whether the watch follows all of the file's way; errno says why not.
  bool watched() const { return watched_; }
  // To be called in the process that runs on after daemon(3).
  void renew_after_fork() { watch_.renew_after_fork(); }
  // The watch no longer works: changes are taken up at the next press.
  void abandon_watch() { watch_.abandon(); }

 private:
  // Reads the file into the text not in use and says what the reading
  // found; the reading, and why it was refused, are kept aside.
  reading_facts read_spare(buttons_message& message);
  // What the verdict on the last reading does to what the file gives.
  void apply(const follow_verdict& verdict);
  void say_news(follow_news news, std::string_view refusal);
  bool unreadable() const;

  const char* path_ = nullptr;  // as given, for messages
  platform::path_text absolute_{};
  role role_ = role::own;
  std::array<buttons_text, 2> texts_;
  std::size_t current_ = 0;
  buttons_reading reading_;  // of texts_[current_], or none
  buttons_reading spare_reading_;
  buttons_load last_load_;
  follow_state state_;
  // What the path named when it was last read, while nothing since may
  // have changed it.
  std::optional<file_identity> identity_;
  std::optional<milliseconds> due_;
  platform::file_watch watch_;
  bool watched_ = false;
  // The last thing said, so that it is not said again.
  buttons_message said_{};
  std::size_t said_size_ = 0;
};

// Whether `text` is the one said last, which it then becomes.
bool said_before(buttons_message& said, std::size_t& said_size,
                 std::string_view text);

}  // namespace kelvo
