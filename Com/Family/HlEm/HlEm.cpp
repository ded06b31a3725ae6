/*
 * Identifies HL EM boards through three short exchanges and turns their packets into pen points.
 * The scan form carries identify, which runs handshake, version query and pen-type query in that
 * order and stops at the first answer it cannot accept. The receive table then supplies read,
 * decode and the periodic heartbeat; decode goes through HLEMCOM_PressXYPos to HlEm_Decode, which
 * keeps no state between packets. Every request goes out as 32 bytes, padded with zeros.
 */
#include "Com/Family/HlEm/HlEm.h"

#include <cstdio>
#include <cstring>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/BoardRegistration.h"
#include "Com/Family/PipelineSink.h"
#include "Com/Family/SerialEmForms.h"
#include "Com/Hid/HidScan.h"
#include "Com/Transport/COMDevice.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Platform/Pause.h"
#include "Pub/BoardConnection.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/PipelineState.h"
#include "Pub/Pipeline/TouchGestures.h"

namespace {

constexpr int kRequestLen = 32;
constexpr int kHeartbeatMs = 1500;
constexpr std::uint8_t kBoardHeartbeat[5] = {0x57, 0x61, 0x26, 0x6C, 0x24};
constexpr int kHeartbeatResult = 10;  // HlEm_Decode's answer to the board's heartbeat
const char* const kThreadName = "HLEMCOM_ThreadFn";

// textLen must not exceed kRequestLen, as the copy has no check of its own; the callers pass 7 or
// 1.
int sendRequest(COMDevice* dev, const char* text, int textLen) {
  std::uint8_t q[kRequestLen] = {0};
  std::memcpy(q, text, static_cast<std::size_t>(textLen));
  return dev->WriteCom(q, kRequestLen);
}

// One read of what the line holds, after the board's time to answer; -1
// when a stop ended that time.
int readAnswer(COMDevice* dev, std::uint8_t* out, int n) {
  if (tessaly::platform::exchangePause(100)) return -1;
  return dev->ReadCom(out, n);
}

int decodeForFamily(int comNo, const std::uint8_t* packet, int len, DecodeSink& sink) {
  return len < 5 ? 0 : HlEm_Decode(comNo, packet, sink);
}

void setHotkeys(tagConnectInfo* info, tagHotKeyInfo* keys) { HLEMCOM_SetHotkeyInfo(info, keys); }
void setBands(tagConnectInfo* info, tagFreqInfo* bands) { HLEMCOM_SetFREQInfo(info, bands); }

}  // namespace

// No scan step calls this family's scan: its scan entry stays empty. Its
// boards register as EM boards (type 1) on serial lines, a pair that belongs
// to the EM serial family, so it claims no board type.
const BoardFamily g_HlEmFamily = {
    "HlEm", WIRE_COM, nullptr, 0, DeviceScanFamilies{},
    HLEMCOM_ThreadEntry, decodeForFamily, setHotkeys, setBands, nullptr,
};

// Returns 0 when the board answers with HLEM_ID_WORD. The record is only checked for null here;
// identify fills it once the later queries have passed too.
int HLEMCOM_HandShake(COMDevice* dev, tagConnectInfo* info) {
  static const char* f = "HLEMCOM_HandShake";
  if (dev == nullptr || info == nullptr) {
    LogToDebugFile(DBG_COM, f, 3, "input parameters invalid.");
    return 1;
  }
  const char hello[] = "ATRFH\r\n";
  // Seven characters, without the string's closing zero; the padding supplies zeros anyway.
  if (sendRequest(dev, hello, 7) <= 0) {
    LogToDebugFile(DBG_COM, f, 3, "write (%s) failed.", COM_HexForLog(reinterpret_cast<const unsigned char*>(hello), 7));
    return 1;
  }
  std::uint8_t a[5] = {0};
  // A read of one to four bytes passes this test but not the comparison below: the missing bytes
  // stay 0, and the word contains no zero.
  if (readAnswer(dev, a, 5) <= 0) {
    LogToDebugFile(DBG_COM, f, 3, "read failed");
    return 1;
  }
  if (std::memcmp(a, HLEM_ID_WORD, 5) == 0) return 0;
  LogToDebugFile(DBG_COM, f, 3, "get data error(%s)", COM_HexForLog(a, 5));
  return 1;
}

namespace {
// Sends one command letter and reads up to two answer bytes. The parameter shown affects only the
// log: "M\0" with 2 prints both bytes, though a single letter is copied into the request.
int query(COMDevice* dev, unsigned char* answer, const char* request, int shown, const char* f) {
  if (dev == nullptr || answer == nullptr) {
    LogToDebugFile(DBG_COM, f, 3, "input parameters invalid.");
    return 1;
  }
  if (sendRequest(dev, request, 1) <= 0) {
    LogToDebugFile(DBG_COM, f, 3, "write com (%s) failed",
                   COM_HexForLog(reinterpret_cast<const unsigned char*>(request), shown));
    return 1;
  }
  // One byte is enough for success here, so the caller must clear the buffer first if it wants to
  // notice a missing second byte.
  if (readAnswer(dev, answer, 2) <= 0) {
    LogToDebugFile(DBG_COM, f, 3, "read com failed");
    return 1;
  }
  return 0;
}
}  // namespace

int HLEMCOM_GetVer(COMDevice* dev, unsigned char* answer) { return query(dev, answer, "V", 1, "HLEMCOM_GetVer"); }
int HLEMCOM_GetPenType(COMDevice* dev, unsigned char* answer) {
  return query(dev, answer, "M\0", 2, "HLEMCOM_GetPenType");
}

int HLEMCOM_SendActiveHB(COMDevice* dev) {
  static const char* f = "HLEMCOM_SendActiveHB";
  if (dev == nullptr) {
    LogToDebugFile(DBG_COM, f, 3, "input parameters invalid");
    return 1;
  }
  // Only the write is judged. Whatever the board sends back is left for the receive loop to read.
  if (sendRequest(dev, "C", 1) <= 0) {
    LogToDebugFile(DBG_COM, f, 3, "write com (%s) failed", "43 ");
    return 1;
  }
  return 0;
}

// Fills nothing and returns 1 only for a null argument. This family needs no frequency bands,
// because the packet itself names the pen state.
int HLEMCOM_SetFREQInfo(tagConnectInfo* info, tagFreqInfo* bands) { return info == nullptr || bands == nullptr; }

int HLEMCOM_SetHotkeyInfo(tagConnectInfo* info, tagHotKeyInfo* keys) {
  if (info == nullptr || keys == nullptr) return 1;
  const int v[10] = {9, 1, 0, 13, 0, 0, 13, 250, 400, 100};
  HID_SetHotkeyLayout(keys, v);
  return 0;
}

// Sends at most one point to the sink and returns its pen type; an unknown head or state sends
// nothing and returns 0.
int HlEm_Decode(int comNo, const std::uint8_t* p, DecodeSink& sink) {
  if (comNo < 0 || p == nullptr) return 0;
  // Must come before the head test: the heartbeat starts with 57h, which that test would refuse.
  if (std::memcmp(p, kBoardHeartbeat, 5) == 0) return kHeartbeatResult;
  if (p[0] != 0xF1 && p[0] != 0xF2) return 0;
  // Byte 1 gives the state: 81h is up, 83h contact, 85h side button.
  const int type = p[1] == 0x81 ? PEN_UP : p[1] == 0x83 ? PEN_CONTACT : p[1] == 0x85 ? PEN_SIDE_BUTTON : 0;
  if (type == 0) return 0;
  // Low part first, seven bits each: bytes 10h, 02h give 2 * 128 + 16 = 272. With both parts at
  // 7Fh the largest value is 16383.
  const int x = p[3] * 128 + p[2];
  const int y = p[5] * 128 + p[4];
  sink.point(DecodedPoint{comNo, p[0] == 0xF1 ? 1 : 2, type, x, y, 0, 0, 0, 0});
  return type;
}

// Joins the decoder to the touch pipeline. The bands are only tested for null and play no part in
// decoding.
int HLEMCOM_PressXYPos(int comNo, unsigned char* packet, tagFreqInfo* bands) {
  if (bands == nullptr) return 0;
  PipelineSink sink;
  return HlEm_Decode(comNo, packet, sink);
}

namespace {

// The handshake, then the version and the pen type, each with its own answers.
int identify(COMDevice& dev, SerialEmFound& found) {
  static const char* f = "HLEMCOM_Scan";
  if (HLEMCOM_HandShake(&dev, &found.info) != 0) {
    LogToDebugFile(DBG_COM, f, 3, "handshake failed");
    return 1;
  }
  std::uint8_t a[2] = {0};
  if (HLEMCOM_GetVer(&dev, a) != 0) {
    LogToDebugFile(DBG_COM, f, 3, "get version failed (%s)", COM_HexForLog(a, 2));
    return 1;
  }
  // Letter and number must match as a pair: '0' goes with 01h and 'Y' with 02h, so '0' with 02h
  // ends the scan as an unknown version.
  if (a[0] == '0' && a[1] == 0x01) {
    LogToDebugFile(DBG_COM, f, 6, "new board version");
  } else if (a[0] == 'Y' && a[1] == 0x02) {
    LogToDebugFile(DBG_COM, f, 6, "old board version");
  } else {
    LogToDebugFile(DBG_COM, f, 3, "unknown version(%s)", COM_HexForLog(a, 2));
    return 1;
  }
  // A one-byte answer counts as read, so without this the version's second byte could pass for
  // part of the pen type.
  std::memset(a, 0, sizeof a);
  if (HLEMCOM_GetPenType(&dev, a) != 0) {
    LogToDebugFile(DBG_COM, f, 3, "get pen type failed.");
    return 1;
  }
  if (a[0] != 'D' && a[0] != 'B') {
    LogToDebugFile(DBG_COM, f, 3, "unknown pen type(%s)", COM_HexForLog(a, 2));
    return 1;
  }
  // The first letter decides what the second means: after 'D', 'U' is double and 'f' single; after
  // 'B', 'Q' is double and 'b' single. A second byte matching neither is only logged, and the
  // board is still accepted.
  const std::uint8_t dbl = a[0] == 'D' ? 'U' : 'Q';
  const std::uint8_t sgl = a[0] == 'D' ? 'f' : 'b';
  if (a[1] == dbl)
    LogToDebugFile(DBG_COM, f, 6, "double pen");
  else if (a[1] == sgl)
    LogToDebugFile(DBG_COM, f, 6, "single pen");
  else
    LogToDebugFile(DBG_COM, f, 3, "unknown pen");
  // Written last, so a board refused at an earlier step leaves these fields untouched.
  tagConnectInfo& info = found.info;
  info.boardType = BOARD_EM;
  info.subType = 0xE6;
  info.CalibratePoints = 50;
  info.CalibrateOffset = 500;
  info.CalibrateJump = 1200;
  return 0;
}

int read(ReceiveRun& run, ReceivePiece& packet) { return SerialEm_ReadPack(run, packet, &COMDevice::GetHLOnePack); }

PieceResult decode(ReceiveRun& run, ReceivePiece& p, int n) {
  const char* f = kThreadName;
  const int comNo = run.comNo;
  LogToDebugFile(DBG_COM, f, 7, "[%d] Get datalen(%d)(%s)", comNo, n, COM_HexForLog(p, 6));
  // The bands are indexed by the connection's place in the pool (seq), while points carry the port
  // number (comNo).
  const int r = HLEMCOM_PressXYPos(comNo, p, &g_cPool.m_stFreqInfo[run.seq]);
  // The position is worked out for heartbeats too, where it means nothing: 26h and 6Ch show up as
  // X 13862.
  LogToDebugFile(DBG_COM, f, 7, "[%d]HLEMCOM_PressXYPos return(%d)X[%d]Y[%d]", comNo, r, p[3] * 128 + p[2],
                 p[5] * 128 + p[4]);
  // Every pen packet, tip down included, leaves a pen-up armed: a pen taken
  // away while pressed must still be released.
  PieceResult result;
  result.pen = r != kHeartbeatResult ? PenEffect::Armed : PenEffect::Keep;
  LogToDebugFile(DBG_COM, f, 7, "[%d]end one data process circle.", comNo);
  return result;
}

int sendHeartbeat(ReceiveRun& run) {
  const int r = HLEMCOM_SendActiveHB(&SerialEm_LineOf(run).line);
  if (r == 0) LogToDebugFile(DBG_COM, kThreadName, 6, "send active heartbeat success");
  return r;
}

const SerialEmForm kForm = [] {
  SerialEmForm f(g_HlEmFamily, "HLEMCOM_Scan", identify);
  f.log = {"open com(%s), baudrate(%d) failed", "open com(%s), baudrate(%d) success.", nullptr, "handshake success",
           nullptr, "create work thread failed", nullptr};
  // The failure text above has a place for the speed, so the two belong together.
  f.openFailedShowsBaud = true;
  f.openedLevel = 6;
  f.identifiedLevel = 6;
  f.lineFailedLog = "open com(%s) failed";
  f.lineFailedLevel = 6;
  f.lineOpenedLog = "[%d]OpenHLCom(%s) OK, subType(%04x).";
  return f;
}();

// The host's heartbeat every 1500 ms; no pause after "Begin", 200 ms before
// the line is closed.
const ReceiveFamily kTable = [] {
  // Starts from the shared serial table and changes only what differs. It reads kForm, which must
  // therefore stay defined above.
  ReceiveFamily f = SerialEm_ReceiveTable(kForm, kThreadName, read, decode);
  f.beginSleepMs = 0;
  f.endSleepMs = 200;
  f.activeHeartbeatMs = kHeartbeatMs;
  f.statusLog = "[%d] status changed, thread exit(%04x)";
  f.sendHeartbeat = sendHeartbeat;
  return f;
}();

}  // namespace

int HLEMCOM_Scan(int portIndex, const char* deviceName, int idBase, int baud) {
  static const char* f = "HLEMCOM_Scan";
  if (deviceName == nullptr) {
    LogToDebugFile(DBG_COM, f, 3, "input device name null");
    return 1;
  }
  if (!SerialEm_Room(f)) return 1;
  // Only the family's two speeds pass; others are refused before the line is opened.
  if (baud != 57600 && baud != 19200) {
    LogToDebugFile(DBG_COM, f, 3, "input baudrate invalid (%d)", baud);
    return 1;
  }
  return SerialEm_Scan(kForm, deviceName, baud, WIRE_COM, idBase + portIndex + 1);
}

int HLEMCOM_ThreadFn(void* arg) { return SerialEm_Run(kTable, arg); }

void* HLEMCOM_ThreadEntry(void* arg) { return SerialEm_Entry(kTable, arg); }
