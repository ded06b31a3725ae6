#include "Com/DeviceGlobals.h"
#include "qtuio/QTuioServer.h"

std::atomic<int> g_nDeviceScanStatus{0};
std::atomic<int> g_com_nEMIRHIDBurnDoubleMod{0};

// A plain global: its constructor needs only constant-initialised state (the
// log level, the log files' mutexes, the TUIO session clock hook), so it is
// safe to build before main whatever the order of the other translation units.
QTuioServer g_com_clsTuioServer;
char g_com_acDevName[COM_DEVNAME_LEN] = {0};
std::atomic<int> g_nSupportNewEMIR{0};
float g_fTransforParam[8] = {0};
std::atomic<int> g_com_nNewEMIRSum{0};

std::atomic<int> g_com_nIRConnStatus{0};
std::atomic<int> g_com_nEMConnStatus{0};
std::atomic<int> g_com_nNewEMIRMainThdStatus{0};
std::atomic<int> g_com_nEMIRActiveTime{0};
std::atomic<int> g_com_nEMIRPenLastDownTime{0};
std::atomic<int> g_com_nEMIRPenLeftBoard{1};

// No module until the serial scan finds one; no device type reported yet.
tagNFCIDParam g_stNFCIDParm = {0, {0}, -1, {0}};
