#pragma once
// The calling thread reads and writes files as an ordinary user would: a
// root test drops the thread's right to pass over file modes (capabilities
// are a thread's own on Linux), so that a file of mode 000 is refused to it
// as to anyone; given back at the end of the scope. Other threads keep
// theirs. For a test not run as root nothing changes: modes hold already.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tessaly::test {

class ThreadAsOrdinaryUser {
 public:
  ThreadAsOrdinaryUser() {
    if (::geteuid() != 0) return;
    if (!get(saved_)) return;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
    for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i) data[i] = saved_[i];
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[cap / 32].effective &= ~(1u << (cap % 32));
    dropped_ = set(data);
  }
  ~ThreadAsOrdinaryUser() {
    if (dropped_) set(saved_);
  }
  ThreadAsOrdinaryUser(const ThreadAsOrdinaryUser&) = delete;
  ThreadAsOrdinaryUser& operator=(const ThreadAsOrdinaryUser&) = delete;

  // Whether file modes now hold for this thread.
  bool ok() const { return ::geteuid() != 0 || dropped_; }

 private:
  static bool get(__user_cap_data_struct* data) {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
  }
  static bool set(__user_cap_data_struct* data) {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
  }

  __user_cap_data_struct saved_[_LINUX_CAPABILITY_U32S_3] = {};
  bool dropped_ = false;
};

}  // namespace tessaly::test
