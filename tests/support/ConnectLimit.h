#pragma once
// The connect limit a test means (COMMON/totalconnect), given back at the
// scope's end: the pool admits no more boards than it allows.

#include "Settings/SettingsGlobals.h"

namespace tessaly::test {

class ConnectLimitScope {
 public:
  explicit ConnectLimitScope(int limit) : saved_(g_nTotalConnectNum) { g_nTotalConnectNum = limit; }
  ~ConnectLimitScope() { g_nTotalConnectNum = saved_; }
  ConnectLimitScope(const ConnectLimitScope&) = delete;
  ConnectLimitScope& operator=(const ConnectLimitScope&) = delete;

 private:
  int saved_;
};

}  // namespace tessaly::test
