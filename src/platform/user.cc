// Becoming another user for good: the user's groups, its group, then the
// user itself. On FreeBSD setusercontext(3) does it as su -m does for
// rc.subr's ${name}_user: the groups, the user, its login class and CPU
// mask, but not its priority, resource limits or MAC label, which stay the
// service's (rc.subr's ${name}_nice, limits(1) with kelvo_login_class), nor
// its environment, path and umask, which stay as the service gave them.
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(__FreeBSD__)
#include <login_cap.h>
#endif

#include <array>
#include <cerrno>

#include "platform/platform.h"

namespace kelvo::platform {
namespace {

bool set_credentials(passwd& entry) {
#if defined(__FreeBSD__)
  constexpr unsigned what =
      LOGIN_SETALL &
      ~(LOGIN_SETLOGIN | LOGIN_SETPATH | LOGIN_SETENV | LOGIN_SETUMASK |
        LOGIN_SETRESOURCES | LOGIN_SETPRIORITY | LOGIN_SETMAC);
  return setusercontext(nullptr, &entry, entry.pw_uid, what) == 0;
#else
  return initgroups(entry.pw_name, entry.pw_gid) == 0 &&
         setgid(entry.pw_gid) == 0 && setuid(entry.pw_uid) == 0;
#endif
}

// The user ID that `text` gives in decimal, where it is one.
bool user_id_of(const char* text, uid_t& id) {
  if (*text == '\0') return false;
  unsigned long long value = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') return false;
    value = value * 10 + static_cast<unsigned>(*at - '0');
    if (value > 0xFFFFFFFEULL) return false;
  }
  id = static_cast<uid_t>(value);
  return true;
}

}  // namespace

become_result become_user(const char* name) {
  passwd entry{};
  passwd* found = nullptr;
  std::array<char, 16384> strings{};
  int error = getpwnam_r(name, &entry, strings.data(), strings.size(), &found);
  // A user given by its number, as setpriv(1) and chown(1) take one.
  uid_t id = 0;
  if (found == nullptr && (error == 0 || error == ENOENT) &&
      user_id_of(name, id)) {
    error = getpwuid_r(id, &entry, strings.data(), strings.size(), &found);
  }
  if (found == nullptr) {
    errno = error;
    return error == 0 || error == ENOENT ? become_result::no_such_user
                                         : become_result::failed;
  }
  // Already that user, as a kelvo given its own name is.
  if (getuid() == entry.pw_uid && geteuid() == entry.pw_uid &&
      getgid() == entry.pw_gid && getegid() == entry.pw_gid) {
    return become_result::done;
  }
  if (!set_credentials(entry)) return become_result::failed;
  // For good: there is no way back to root.
  if (entry.pw_uid != 0 && setuid(0) == 0) {
    errno = EPERM;
    return become_result::failed;
  }
  return become_result::done;
}

}  // namespace kelvo::platform
