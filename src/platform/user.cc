// Becoming another user for good: the user's groups, its group, then the
// user itself. On FreeBSD setusercontext(3) does it, with the settings of
// the user's login class that apply to a process already running; its
// resource limits are the service's (rc.subr's limits(1) with
// kelvo_login_class), and its environment and umask stay as the service
// gave them.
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
      LOGIN_SETALL & ~(LOGIN_SETLOGIN | LOGIN_SETPATH | LOGIN_SETENV |
                       LOGIN_SETUMASK | LOGIN_SETRESOURCES);
  return setusercontext(nullptr, &entry, entry.pw_uid, what) == 0;
#else
  return initgroups(entry.pw_name, entry.pw_gid) == 0 &&
         setgid(entry.pw_gid) == 0 && setuid(entry.pw_uid) == 0;
#endif
}

}  // namespace

become_result become_user(const char* name) {
  passwd entry{};
  passwd* found = nullptr;
  std::array<char, 16384> strings{};
  const int error =
      getpwnam_r(name, &entry, strings.data(), strings.size(), &found);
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
