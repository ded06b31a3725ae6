#pragma once
// EM whiteboards behind a serial-to-Ethernet module on the local network.
// Discovery sends a search datagram (FF 04 02 05) and, for each module that
// answered, a configuration read (51 09 MAC sum) that yields its TCP port;
// the module named by the LAN settings (by IP or by MAC) is connected over
// TCP, identified with the EM boards' identification exchange, registered as
// port number 101 with connection type 7 and served by EMLAN_ThreadFn, which
// decodes its pen frames with the EM pen decoder.
//
// Destination and ports of the discovery are settings (LAN/discoveryaddr and
// the four port keys) so that tests keep it on loopback.

#include <atomic>
#include <cstdint>

#include "Base/AccessoryRecords.h"
#include "Base/DeviceRecords.h"

class QTcpClientSocket;
class QUdpBroadcast;

struct tagLanDevInfo {
  int32_t nReserved;  // cleared by every search
  int32_t nPort;      // TCP port from the configuration read
  char szIP[17];
  unsigned char aucMac[6];
};

constexpr int LAN_MAX_DEVICES = 8;
constexpr int LAN_COMNO = 101;

extern std::atomic<int> g_com_nLanDevNum;
extern tagLanDevInfo g_com_stLanDevList[LAN_MAX_DEVICES];

int LANDEV_Scan();
// Looks the module that parm names up: 0 found (its port into foundPort), 1
// not found, -1 no search (no parm, no time, LAN off). Touches no shared
// record, so that it may run on a copy off the GUI thread.
int LanDeviceDetect_Start(const tagLANParm* parm, int timeoutMs, int* foundPort);
int LanDeviceDetect_Stop();
int LAN_DeviceDetect(const tagLANParm* parm, int timeoutMs);
void LAN_FindAllDevice();
void LAN_SearchS2E21Module(QUdpBroadcast* udp);
void LAN_GetS2E21Cfg(QUdpBroadcast* udp);
int LAN_GetPortFromList(tagLANParm* p);
int LAN_HandShake(QTcpClientSocket* socket, tagConnectInfo* info);
void* EMLAN_ThreadFn(void* arg);

// A search reply of 94 bytes: true when marker, length and sum hold.
bool LAN_SearchReplyValid(const unsigned char* reply, int len);
// A configuration reply for the module with this MAC: its TCP port, or -1.
int LAN_ConfigReplyPort(const unsigned char* reply, int len, const unsigned char* mac);
// The identification reply of n received bytes checked for random byte R:
// 0 with the board type and hardware type in info, 1 refused.
int LAN_CheckIdentReply(const unsigned char* reply, int n, unsigned char R, tagConnectInfo* info);
