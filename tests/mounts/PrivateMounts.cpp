// Built into every test program. Run as root, a test program takes a mount
// namespace of its own before anything else runs (one thread only, so the
// whole process moves): what its tests mount (a small disk to fill, a
// read-only bind of a folder) is seen by it and the processes it starts
// only, and goes with it however it ends, a crash included. Elsewhere
// mounting is not allowed and those tests skip (TESSALY_SKIP_OUTSIDE_CI).

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

__attribute__((constructor)) void enterPrivateMounts() {
  if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0) return;
  // Mounts made from here on stay out of the machine's own namespace.
  mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
}

}  // namespace
