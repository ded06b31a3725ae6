#pragma once
// The LAN discovery's globals (the address it asks, its four ports and the
// LAN settings) kept while a test points them elsewhere, and put back when
// the scope ends.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Settings/SettingsGlobals.h"
#include "sim/LanBoardSim.h"

namespace tessaly::test {

class LanDiscoveryScope {
 public:
  LanDiscoveryScope() : lan_(g_stLANParm) {
    std::memcpy(addr_, g_szLanDiscoveryAddr, sizeof addr_);
    ports_[0] = g_nLanSearchPort, ports_[1] = g_nLanConfigPort;
    ports_[2] = g_nLanSearchLocalPort, ports_[3] = g_nLanConfigLocalPort;
  }
  ~LanDiscoveryScope() {
    g_stLANParm = lan_;
    std::memcpy(g_szLanDiscoveryAddr, addr_, sizeof addr_);
    g_nLanSearchPort = ports_[0], g_nLanConfigPort = ports_[1];
    g_nLanSearchLocalPort = ports_[2], g_nLanConfigLocalPort = ports_[3];
  }
  LanDiscoveryScope(const LanDiscoveryScope&) = delete;
  LanDiscoveryScope& operator=(const LanDiscoveryScope&) = delete;

  // The discovery asks lan's modules on 127.0.0.1, from ports the system
  // chooses.
  static void askOnLoopback(const tessaly::sim::LanBoardSim& lan) {
    std::snprintf(g_szLanDiscoveryAddr, sizeof g_szLanDiscoveryAddr, "127.0.0.1");
    g_nLanSearchPort = lan.searchPort();
    g_nLanConfigPort = lan.configPort();
    g_nLanSearchLocalPort = 0;
    g_nLanConfigLocalPort = 0;
  }

 private:
  tagLANParm lan_;
  char addr_[sizeof g_szLanDiscoveryAddr];
  std::int32_t ports_[4];
};

}  // namespace tessaly::test
