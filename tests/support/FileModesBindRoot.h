#pragma once
// Root bound by file modes, as every other user is, for a scope.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tessaly::test {

// Effective capabilities of this thread without those that let root read
// and write what its mode closes to it; put back when the scope ends. A
// user other than root has none of them anyway.
class FileModesBindRoot {
 public:
  FileModesBindRoot() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct dropped[2] = {saved_[0], saved_[1]};
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
      dropped[cap / 32].effective &= ~(1u << (cap % 32));
    held_ = syscall(SYS_capset, &header_, dropped) == 0;
  }
  ~FileModesBindRoot() {
    if (held_) syscall(SYS_capset, &header_, saved_);
  }
  FileModesBindRoot(const FileModesBindRoot&) = delete;
  FileModesBindRoot& operator=(const FileModesBindRoot&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2] = {};
  bool held_ = false;
};

}  // namespace tessaly::test
