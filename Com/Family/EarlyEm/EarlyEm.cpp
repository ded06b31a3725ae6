#include "Com/Family/EarlyEm/EarlyEm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/BoardRegistration.h"
#include "Com/Family/EmSerial/EmSerial.h"
#include "Com/Family/PipelineSink.h"
#include "Com/Family/SerialEmForms.h"
#include "Com/Hid/EmBoardTables.h"
#include "Com/Scan/DeviceScan.h"
#include "Com/Transport/COMDevice.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Platform/Pause.h"
#include "Pub/BoardConnection.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/TouchGestures.h"

std::atomic<unsigned char> g_com_ucRand{0};
const char* const kEarlyEmModels[6] = {"TR-A1", "TR-A2", "TR-B1", "TR-B2", "TR-C1", "TR-C2"};

namespace {

constexpr int kBaud = 19200;
constexpr int kReportLen = 5;
constexpr int kPenTimerMs = 40;     // after the last pen report
constexpr int kReadWindowMs = 100;  // a read waits this long for its five bytes

// Each board's byte, by port number; set by the scan before the thread starts.
std::mutex g_randMutex;
std::map<int, unsigned char> g_boardRand;

std::atomic<tessaly::WallSecondsFunction> g_wallSeconds{nullptr};

long long wallSeconds() {
  const tessaly::WallSecondsFunction seconds = g_wallSeconds.load();
  return seconds != nullptr ? seconds() : static_cast<long long>(std::time(nullptr));
}

int decodeForFamily(int comNo, const std::uint8_t* report, int len, DecodeSink& sink) {
  return len < 5 ? -1 : EarlyEm_Decode(comNo, report, sink);
}

DeviceScanFamilies scanEntries() {
  DeviceScanFamilies entries;
  entries.EMCOM_TrelScan = [](int port, const char* path, int) { return EMCOM_TrelScan(port, path, 0); };
  return entries;
}

void setHotkeys(tagConnectInfo* info, tagHotKeyInfo* keys) { EMCOM_SetHotkeyInfo(info, keys); }
void setBands(tagConnectInfo* info, tagFreqInfo* bands) { EMCOM_SetFREQInfo(info, bands); }

}  // namespace

// Its boards register as EM boards (type 1) on serial lines, a pair that
// belongs to the EM serial family: this family is reached through its scan
// entry, which starts its own thread, and claims no board type.
const BoardFamily g_EarlyEmFamily = {
    "EarlyEm",  WIRE_COM,  nullptr, 0, scanEntries(),
    EMCOM_TrelThreadEntry, decodeForFamily, setHotkeys, setBands, EMCOM_SetSnInfo,
};

int EarlyEm_SubTypeOfModel(const char* name) {
  static const int kSubTypes[6] = {0x312, 0, 0x112, 0, 0x312, 0};
  if (name == nullptr) return -1;
  for (int i = 0; i < 6; ++i)
    if (std::strncmp(name, kEarlyEmModels[i], 5) == 0) return kSubTypes[i];
  return -1;
}

unsigned char EarlyEm_DrawRandom() {
  // Seeded with the wall clock, not the service's own monotonic clock: that
  // one reads the same seconds at the first probe of every start, and every
  // start would send the same byte.
  std::srand(static_cast<unsigned>(wallSeconds()));
  const auto excluded = [](unsigned char r) {
    if (r == 0xFF) return true;
    for (std::uint8_t w : EARLYEM_ID_WORD)
      if (r == w || r == static_cast<unsigned char>(~w)) return true;
    return r == static_cast<unsigned char>(~static_cast<unsigned char>(kEarlyEmModels[0][0]));
  };
  unsigned char r;
  do {
    r = static_cast<unsigned char>(std::rand() & 0xFF);
  } while (excluded(r));
  return r;
}

void tessaly::setEarlyEmSecondsForTesting(WallSecondsFunction seconds) { g_wallSeconds.store(seconds); }

int EarlyEm_Decode(int comNo, const std::uint8_t* b, DecodeSink& sink) {
  if (comNo < 0 || b == nullptr) return -1;
  for (int i = 1; i <= 4; ++i)
    if (b[i] >= 0x80) return -1;
  int type = 0;
  switch (b[0]) {
    case 0x81: type = PEN_UP; break;
    case 0x83: type = PEN_CONTACT; break;
    case 0x85: type = PEN_SIDE_BUTTON; break;
    case 0x87: type = PEN_SIDE_BUTTON2; break;
    default: break;
  }
  const int x = b[2] * 128 + b[1];
  const int y = b[4] * 128 + b[3];
  sink.point(DecodedPoint{comNo, 1, type, x, y, 0, 0, 0, 0});
  LogToDebugFile(DBG_COM, "EMCOM_TrelPressXYPos", 6, "pentype[%d], x[%d], y[%d]", type, x, y);
  return type;
}

int EMCOM_TrelPressXYPos(int comNo, unsigned char* report) {
  PipelineSink sink;
  return EarlyEm_Decode(comNo, report, sink);
}

int EMCOM_TrelHandShake(COMDevice* dev, tagConnectInfo* info, unsigned char* rand) {
  static const char* f = "EMCOM_TrelHandShake";
  if (dev == nullptr || info == nullptr || rand == nullptr) return -1;
  const unsigned char R = EarlyEm_DrawRandom();
  g_com_ucRand.store(R);
  std::uint8_t q[7] = {0xFF, R};
  for (int i = 0; i < 4; ++i) q[2 + i] = EARLYEM_ID_WORD[i] ^ R;
  q[6] = 0x00;
  if (dev->WriteCom(q, 7) <= 0) {
    LogToDebugFile(DBG_COM, f, 3, "write (%s) failed", COM_HexForLog(q, 7));
    return 1;
  }
  // Give the board its time to answer before the one read.
  if (tessaly::platform::exchangePause(100)) return 1;
  std::uint8_t a[5] = {0};
  if (dev->ReadCom(a, 5) < 5) {
    LogToDebugFile(DBG_COM, f, 3, "read failed");
    return 1;
  }
  char name[6] = {0};
  for (int i = 0; i < 5; ++i) {
    a[i] ^= R;
    name[i] = static_cast<char>(a[i]);
  }
  LogToDebugFile(DBG_COM, f, 6, "get (%s)", COM_HexForLog(a, 5));
  const int subType = EarlyEm_SubTypeOfModel(name);
  if (subType < 0) {
    LogToDebugFile(DBG_COM, f, 6, "trel handshake failed");
    return 1;
  }
  info->boardType = BOARD_EM;
  info->baudrate = kBaud;
  EMCOM_SetPenBoardRecord(info, WIRE_COM);
  info->subType = subType;
  *rand = R;
  return 0;
}

int EMCOM_TrelHandShake(COMDevice* dev, tagConnectInfo* info) {
  unsigned char r = 0;
  return EMCOM_TrelHandShake(dev, info, &r);
}

namespace {

int identify(COMDevice& line, SerialEmFound& found) {
  unsigned char R = 0;
  if (EMCOM_TrelHandShake(&line, &found.info, &R) != 0) return 1;
  std::lock_guard<std::mutex> lock(g_randMutex);
  g_boardRand[found.info.comNo] = R;
  return 0;
}

// The byte the scan drew for this board (the last one drawn, for a board
// no scan of this process found).
bool start(ReceiveRun& run) {
  std::lock_guard<std::mutex> lock(g_randMutex);
  const auto it = g_boardRand.find(run.comNo);
  SerialEm_LineOf(run).key = it != g_boardRand.end() ? it->second : g_com_ucRand.load();
  return true;
}

int read(ReceiveRun& run, ReceivePiece& report) {
  return SerialEm_LineOf(run).line.GetIRData(report, kReportLen, 0) == kReportLen ? kReportLen : 0;
}

PieceResult decode(ReceiveRun& run, ReceivePiece& b, int n) {
  static const char* f = "EMCOM_TrelThreadFn";
  const int comNo = run.comNo;
  for (int i = 0; i < n; ++i) b[i] ^= SerialEm_LineOf(run).key;
  LogToDebugFile(DBG_COM, f, 6, "[%d] return (%d), get (%s)", comNo, n, COM_HexForLog(b, n));
  PieceResult result;
  result.pen = PenEffect::Keep;
  if (std::memcmp(b, "IDLE ", kReportLen) == 0) {
    LogToDebugFile(DBG_COM, f, 6, "get heart beat");
    return result;
  }
  if (!(b[0] & 0x80) || b[0] > 0x90) {
    LogToDebugFile(DBG_COM, f, 6, "[%d]Data type error(%02X)", comNo, b[0]);
    return result;
  }
  PipelineSink sink;
  const int r = EarlyEm_Decode(comNo, b, sink);
  LogToDebugFile(DBG_COM, f, 6, "[%d]EMCOM_PressXYPos return(%d)", comNo, r);
  // Every report leaves a pen-up armed, and a pen report restarts its 40 ms:
  // a pen taken away while pressed (no in-range report after its last
  // tip-down) must still be released.
  result.pen = r == PEN_CONTACT || r == PEN_UP || r == PEN_SIDE_BUTTON ? PenEffect::Down : PenEffect::Armed;
  LogToDebugFile(DBG_COM, f, 6, "[%d]end one data process circle.", comNo);
  return result;
}

const SerialEmForm kForm = [] {
  SerialEmForm f(g_EarlyEmFamily, "EMCOM_TrelScan", identify);
  f.log = {"Open COM %s failled (%d)(%s)!", "Open COM (%s) OK, baud=%d", "handshake failed.", "handshake OK",
           "put to connect pool failed", "thread create failed.", "create thread success"};
  f.openedLevel = 5;
  f.baud = kBaud;
  f.lineFailedLog = "open com (%s) failed";
  return f;
}();

// Two pen-left timers: 40 ms after the last pen report (none yet at the
// start), looked at between reads, and 80 ms after the last data when a read
// finds nothing. A read waits up to 100 ms for its five bytes.
const ReceiveFamily kTable = [] {
  ReceiveFamily f = SerialEm_ReceiveTable(kForm, "EMCOM_TrelThreadFn", read, decode);
  f.penLeftMs = kPenTimerMs;
  f.penLeftLog = "Pub_PenLeftBoard, lastpendownTime:%d";
  f.penDownTickStartsUnset = true;
  f.penLeftDataLog = "Pub_PenLeftBoard, preTime:%d, curTime:%d";
  f.readWindowMs = kReadWindowMs;
  f.start = start;
  return f;
}();

}  // namespace

int EMCOM_TrelScan(int portIndex, const char* deviceName, int idBase) {
  static const char* f = "EMCOM_TrelScan";
  if (portIndex < 0 || idBase < 0 || deviceName == nullptr) {
    LogToDebugFile(DBG_COM, f, 3, "invalid input parameters");
    return -1;
  }
  if (!SerialEm_Room(f)) return 1;
  return SerialEm_Scan(kForm, deviceName, kBaud, WIRE_COM, idBase + portIndex + 1);
}

int EMCOM_TrelThreadFn(void* arg) { return SerialEm_Run(kTable, arg); }

void* EMCOM_TrelThreadEntry(void* arg) { return SerialEm_Entry(kTable, arg); }
