// Capabilities through capget(2), capset(2) and prctl(2) directly: all we ever do
// is look at the sets and empty those that hold something, which needs no more
// than the kernel's own interface.
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "platform/privileges.h"

namespace platform {

namespace {

// More than the kernel knows of: it says EINVAL at the first number past its last.
constexpr unsigned long capability_numbers = 64;

// The bounding set limits what an exec could ever grant again. Changing it needs
// CAP_SETPCAP, which root has and a binary with file capabilities normally does
// not: then the calls fail with EPERM and the set stays, which no_new_privs and
// the empty permitted set make harmless, so a failure here is no privilege kept.
void drop_bounding_set() {
  for (unsigned long capability = 0; capability < capability_numbers; ++capability) {
    int held = prctl(PR_CAPBSET_READ, capability, 0, 0, 0);
    if (held < 0) return;
    if (held == 1 && prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) return;
  }
}

// Kernels before 4.3 have no ambient set, and say EINVAL: nothing is held then.
bool holds_ambient_capabilities() {
  for (unsigned long capability = 0; capability < capability_numbers; ++capability) {
    int held = prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, capability, 0, 0);
    if (held < 0) return false;
    if (held == 1) return true;
  }
  return false;
}

// A sandbox that forbids even looking counts as holding something: giving it up
// is then tried, and its failure reported.
bool holds_capabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, sets) != 0) return true;
  return std::any_of(std::begin(sets), std::end(sets), [](const __user_cap_data_struct& set) {
    return set.effective != 0 || set.permitted != 0 || set.inheritable != 0;
  });
}

}  // namespace

int drop_privileges() {
  drop_bounding_set();  // first: it takes CAP_SETPCAP, which the next steps give up
  if (holds_ambient_capabilities() && prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) return errno;
  if (holds_capabilities()) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};  // effective, permitted and inheritable: empty
    if (syscall(SYS_capset, &header, none) != 0) return errno;
  }
  // Nothing it might execute, a setuid binary or one with file capabilities,
  // can hand any of them back.
  if (prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1 && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  return 0;
}

std::string account_privilege_notice(std::string_view program) {
  if (geteuid() != 0) return "";
  // setcap wants a path; a bare name was found through PATH.
  std::string path = program.find('/') == std::string_view::npos ? "$(command -v " + std::string(program) + ")"
                                                                 : std::string(program);
  return "wrenfold: running as root: without its capabilities it can still read and change root's files (such as "
         "/etc/shadow) and signal root's processes. Better: let the binary bind port 113 with: sudo setcap "
         "cap_net_bind_service=+ep " + path + " and run it as yourself, or use the system service: "
         "sudo systemctl enable --now wrenfold.socket";
}

}  // namespace platform
