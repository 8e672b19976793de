// Capabilities through capset(2) and prctl(2) directly: all we ever do is empty
// every set, which needs no more than the kernel's own interface.
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/privileges.h"

namespace platform {

namespace {

// The bounding set limits what an exec could ever grant again. Changing it needs
// CAP_SETPCAP, which root has and a binary with file capabilities normally does
// not: then the calls fail with EPERM and the set stays, which no_new_privs and
// the empty permitted set make harmless. EINVAL marks the first capability
// number the kernel does not know.
void drop_bounding_set() {
  for (unsigned long capability = 0; capability < 64; ++capability) {
    if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) return;
  }
}

}  // namespace

int drop_privileges() {
  drop_bounding_set();  // first: it takes CAP_SETPCAP, which the next steps give up
  // Kernels before 4.3 have no ambient set to clear, and say EINVAL.
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) return errno;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};  // effective, permitted and inheritable: empty
  if (syscall(SYS_capset, &header, none) != 0) return errno;
  // Nothing it might execute, a setuid binary or one with file capabilities,
  // can hand any of them back.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  return 0;
}

}  // namespace platform
