/*
 * Stores the description of an infrared tube frame in a HID board's flash as numbered fixed-size
 * packages, and reads it back. The writers take a design record and pack counts, sender positions,
 * receiver records, PCB and section lists and gains. The summary reader goes further: it checks
 * the counts, has the sender package decoded, stores the LED record in g_cBaseInfo and then
 * collects the receivers, whose expected total comes from that stored record. Writers and readers
 * share one byte layout, so an offset changed on one side must change on the other. Apart from the
 * gains, numbers start behind a header or an unused byte.
 */
#include "Com/Hid/TubePackages.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Com/Hid/FlashPackages.h"
#include "Com/Hid/HidReports.h"
#include "Com/Hid/TubePositions.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Com/Transport/HIDDevice.h"
#include "Pub/ConnectPool.h"
#include "Pub/IrScan/PcbDesign.h"

namespace {

using Payload = std::uint8_t[FLASH_PACKAGE_SIZE];

// One receiver takes 13 bytes: 1 for the id, 4 + 4 for x and y as floats, 2 + 2 for the first and
// last sender. Four of them behind the three header bytes fill 55 bytes.
constexpr int kRcvRecord = 13;
constexpr int kRcvGroupPauseMs = 60;
constexpr int kListPauseMs = 10;
// Two bytes per entry behind a three-byte header: 3 + 28 * 2 = 59 bytes.
constexpr int kPcbPerPackage = 28;
// Three bytes per section behind a three-byte header: 3 + 19 * 3 = 60 bytes.
constexpr int kSecPerPackage = 19;

// Narrows to a 32-bit float and stores its bits lowest byte first, whatever the byte order of the
// host. 1.0 has the bits 0x3F800000 and is stored as 00 00 80 3F.
void putFloat(std::uint8_t* p, double v) {
  const float f = static_cast<float>(v);
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// An index outside the sender table gives 0.0 instead of reading past the array, so the sender
// writer can pass a side's base number, or the one after it, without a check of its own.
double sndXAt(const tagPCBDesign& d, int i) { return i >= 0 && i < DESIGN_MAX_SND ? d.sndXPos[i] : 0.0; }
double sndYAt(const tagPCBDesign& d, int i) { return i >= 0 && i < DESIGN_MAX_SND ? d.sndYPos[i] : 0.0; }

int write(HIDDevice* dev, std::uint8_t pkg, const Payload p) { return HID_FlashWrite(dev, pkg, p, FLASH_REPORT_SIZE); }

int read(HIDDevice* dev, std::uint8_t pkg, Payload p) { return HID_FlashReadRaw(dev, pkg, p, FLASH_REPORT_SIZE); }

// The counts of package 96 that the device model can hold.
bool deviceHolds(const tagLEDInfo& info) {
  // Each count is doubled because it stands for two opposite sides. For example, receiver counts
  // of 100 and 60 need room for (100 + 60) * 2 = 320 receivers.
  return (info.tbrcvnum + info.rlrcvnum) * 2 <= IR_MAX_RECEIVERS && (info.tbsndnum + info.rlsndnum) * 2 <= IR_MAX_SENDERS;
}

}  // namespace

// Writes summary, senders and receivers in that order and stops at the first failure; packages
// written before it stay in flash. A refusal with -1 inside a step is reported as 1 here, so -1
// from this function means a null argument. The end package is not sent here but by
// HID_SetFlashIRTubCfgInfoEnd.
int HID_SetFlashIRTubConfigInfo(HIDDevice* dev, tagPCBDesign* design) {
  if (dev == nullptr || design == nullptr) return -1;
  if (HID_SetFlashIRTubSumConfigInfo(dev, design) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "write irtub sum config failed");
    return 1;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "burn irtub sum config OK");
  if (HID_SetFlashIRTubSnderConfigInfo(dev, design) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "write irtub snder config failed");
    return 1;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "burn irtub snder config OK");
  if (HID_SetFlashIRTubRcverConfigInfo(dev, design) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "write irtub rcver config failed");
    return 1;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "burn irtub rcver config OK");
  return 0;
}

int HID_SetFlashIRTubSumConfigInfo(HIDDevice* dev, const tagPCBDesign* design) {
  if (dev == nullptr || design == nullptr) return -1;
  const tagPCBDesign& d = *design;
  LogToDebugFile(DBG_COM, __FUNCTION__, 7,
                 "tbsndnum[%d], rlsndnum[%d], tbrcvnum[%d], rlrcvnum[%d], pcbflag[%d], method[%d]", d.sndX, d.sndY,
                 d.rcvX, d.rcvY, d.pcbFlag, d.algMethod);
  // A design without a valid work mode is refused before the flash is touched.
  const int mode = HID_GetIRTubeWorkMode(design);
  if (mode == -1) return -1;
  Payload p = {0};
  // Counts sit at bytes 1, 3, 5 and 7, mode, start corner and direction at 10 to 12. Bytes 0 and 9
  // stay zero. HID_GetFlashIRTubConfigInfo reads the same offsets.
  FlashPutLE16(p + 1, d.sndX);
  FlashPutLE16(p + 3, d.sndY);
  FlashPutLE16(p + 5, d.rcvX);
  FlashPutLE16(p + 7, d.rcvY);
  p[10] = static_cast<std::uint8_t>(mode);
  p[11] = static_cast<std::uint8_t>(d.optFlag);
  p[12] = static_cast<std::uint8_t>(d.scandir);
  if (write(dev, TUBE_PKG_SUMMARY, p) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "write tub config failed");
    return 1;
  }
  return 0;
}

int HID_SetFlashIRTubSnderConfigInfo(HIDDevice* dev, tagPCBDesign* design) {
  if (dev == nullptr || design == nullptr) return -1;
  const tagPCBDesign& d = *design;
  // Index of the first sender of the bottom, right, top and left side. It depends on start corner
  // and scan direction, as the senders are numbered around the frame from that corner.
  const int B = GetBIRTubeBaseNum(d.optFlag, d.scandir, d.sndX, d.sndY);
  const int R = GetRIRTubeBaseNum(d.optFlag, d.scandir, d.sndX, d.sndY);
  const int T = GetTIRTubeBaseNum(d.optFlag, d.scandir, d.sndX, d.sndY);
  const int L = GetLIRTubeBaseNum(d.optFlag, d.scandir, d.sndX, d.sndY);
  // The pitches are distances between neighbours on the bottom and on the
  // right side, without a sign: the readers walk each side from its first
  // sender in the side's own direction (by start corner and direction), so a
  // signed pitch would mirror every chain walked the other way.
  const double xPitch = d.sndX >= 2 ? std::fabs(sndXAt(d, B + 1) - sndXAt(d, B)) : 0.0;
  // With fewer than two senders on the side there is no neighbour to measure to, and the pitch is
  // stored as 0.
  const double yPitch = d.sndY >= 2 ? std::fabs(sndYAt(d, R + 1) - sndYAt(d, R)) : 0.0;
  // The order fixes the offsets: value i lies at byte 1 + 4 * i. The reader picks x of the bottom
  // side (i = 4, byte 17), y of the right (7, byte 29), x of the top (8, byte 33) and y of the
  // left (11, byte 45), so inserting a value would shift everything behind it.
  const double values[12] = {d.maxX,       d.maxY,       xPitch,       yPitch,       sndXAt(d, B), sndYAt(d, B),
                             sndXAt(d, R), sndYAt(d, R), sndXAt(d, T), sndYAt(d, T), sndXAt(d, L), sndYAt(d, L)};
  Payload p = {0};
  for (int i = 0; i < 12; ++i) {
    putFloat(p + 1 + 4 * i, values[i]);
    LogToDebugFile(DBG_COM, __FUNCTION__, 7, "value[%d] = %f", i, values[i]);
  }
  if (write(dev, TUBE_PKG_SENDER, p) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "write snd config failed");
    return 1;
  }
  return 0;
}

// Sends the receivers in groups of four, one package per group, with the group number and the
// first and last id in front. The reader relies on that last id to know how many records an answer
// carries.
int HID_SetFlashIRTubRcverConfigInfo(HIDDevice* dev, tagPCBDesign* design) {
  if (dev == nullptr || design == nullptr) return -1;
  const tagPCBDesign& d = *design;
  const int n = d.rcvNum < DESIGN_MAX_RCV ? d.rcvNum : DESIGN_MAX_RCV;
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "rcvnum[%d]", n);
  // The bound is inclusive so that a partial last group is sent. With n = 10, group 2 carries ids
  // 8 and 9; with n = 8, group 2 finds nothing left, writes no package and just pauses.
  for (int g = 0; g <= n / 4; ++g) {
    Payload p = {0};
    p[0] = static_cast<std::uint8_t>(g);
    p[1] = static_cast<std::uint8_t>(4 * g);
    // Assumes a full group; a short group corrects this below.
    p[2] = static_cast<std::uint8_t>(4 * g + 3);
    bool records = false;
    for (int k = 0; k < 4; ++k) {
      const int id = 4 * g + k;
      if (4 * g >= n) {
        LogToDebugFile(DBG_COM, __FUNCTION__, 6, "rcver[%d] end", 4 * g);
        break;
      }
      if (id >= n) {
        // The first missing id ends the group, so the one before it is the last. With n = 10 the
        // loop stops at id 10 and byte 2 becomes 9 instead of 11.
        p[2] = static_cast<std::uint8_t>(id - 1);
        break;
      }
      const tagPcbRcvInfo& r = d.rcv[id];
      std::uint8_t* q = p + 3 + kRcvRecord * k;
      q[0] = static_cast<std::uint8_t>(id);
      putFloat(q + 1, r.x);
      putFloat(q + 5, r.y);
      FlashPutLE16(q + 9, r.minSnd);
      FlashPutLE16(q + 11, r.maxSnd);
      records = true;
      LogToDebugFile(DBG_COM, __FUNCTION__, 7, "rcver[%d]: x[%f], y[%f], minsnd[%d], maxsnd[%d]", id, r.x, r.y,
                     r.minSnd, r.maxSnd);
    }
    // Keeps the empty pass after a full last group from sending a package without records.
    if (records) {
      if (write(dev, TUBE_PKG_RECEIVER, p) != 0) {
        LogToDebugFile(DBG_COM, __FUNCTION__, 3, "write pkg[%d] failed", g);
        return 1;
      }
      LogToDebugFile(DBG_COM, __FUNCTION__, 6, "write pkg[%d] OK", g);
    }
    // Spaces the packages out. A nonzero result of the pause ends the transfer with 1, leaving the
    // remaining groups unwritten.
    if (HID_ExchangePause(kRcvGroupPauseMs, __FUNCTION__)) return 1;
  }
  return 0;
}

// Writes the physical layout: the first sender of each PCB, the order and reversal of PCBs and
// receivers, and the start of each section. The result is -1 when the input is refused before any
// write, and 1 when a write or a pause ends the sequence partway.
int HID_SetFlashPhyTubCfgInfo(HIDDevice* dev, tagPCBDesign* design) {
  if (dev == nullptr || design == nullptr) return -1;
  const int mode = HID_GetIRTubeWorkMode(design);
  if (mode == -1) return -1;
  int pcbs = 0, firstSnd[DESIGN_MAX_PCB];
  // Both lists come from the global g_cPcbDesign, while the mode and the order tables come from
  // the argument. The two must describe the same design, or the packages will contradict each
  // other.
  g_cPcbDesign.GetPCBFirstSndSeq(pcbs, firstSnd);
  int secs = 0, sndFirst[DESIGN_MAX_SEC], sndLast[DESIGN_MAX_SEC], rcvLow[DESIGN_MAX_SEC], rcvHigh[DESIGN_MAX_SEC];
  g_cPcbDesign.GetSectionInfo(secs, sndFirst, sndLast, rcvLow, rcvHigh);
  // Both lists are checked before anything is written, so a refused design
  // leaves no half-written description.
  if (pcbs < 1 || pcbs > 1000) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "pcb total number[%d] is invalid", pcbs);
    return -1;
  }
  if (secs < 1) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "section total number[%d] is invalid", secs);
    return -1;
  }

  // Rounds down and adds one, so a multiple of 28 gets a closing package with no entries: 30 PCBs
  // give packages of 28 and 2, 28 PCBs give packages of 28 and 0. The total in byte 0 counts that
  // empty package too.
  const int packages = pcbs / kPcbPerPackage + 1;
  for (int pk = 0; pk < packages; ++pk) {
    Payload p = {0};
    const int c = kPcbPerPackage * (pk + 1) < pcbs ? kPcbPerPackage : pcbs - kPcbPerPackage * pk;
    p[0] = static_cast<std::uint8_t>(packages);
    p[1] = static_cast<std::uint8_t>(pk);
    p[2] = static_cast<std::uint8_t>(c);
    for (int j = 0; j < c; ++j) FlashPutLE16(p + 3 + 2 * j, firstSnd[kPcbPerPackage * pk + j]);
    if (write(dev, TUBE_PKG_PCB_FIRST, p) != 0) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "write pcb first snder failed, seq[%d]", pk);
      return 1;
    }
    if (HID_ExchangePause(kListPauseMs, __FUNCTION__)) return 1;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "set pcb first snder OK");

  // Work mode 2 has no order packages, which is why the reader below tolerates their absence.
  if (mode != 2) {
    Payload p = {0};
    for (int j = 0; j < 4; ++j) {
      p[2 * j] = static_cast<std::uint8_t>(design->pcbOrder[j]);
      p[2 * j + 1] = static_cast<std::uint8_t>(design->pcbRev[j]);
    }
    if (write(dev, TUBE_PKG_PCB_ORDER, p) != 0) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "write pcb physical-->logical failed");
      return 1;
    }
    LogToDebugFile(DBG_COM, __FUNCTION__, 6, "set pcb phy-->log OK");
    // The same buffer can be reused without clearing, since this loop overwrites the same eight
    // bytes that the PCB order filled.
    for (int j = 0; j < 4; ++j) {
      p[2 * j] = static_cast<std::uint8_t>(design->rcvOrder[j]);
      p[2 * j + 1] = static_cast<std::uint8_t>(design->rcvRev[j]);
    }
    if (write(dev, TUBE_PKG_RCV_ORDER, p) != 0) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "write rcver physical-->logical failed");
      return 1;
    }
    LogToDebugFile(DBG_COM, __FUNCTION__, 6, "set rcver phy-->log OK");
  }

  // Rounds up, unlike the PCB list, so no empty package arises: 38 sections give two packages, 39
  // give three.
  const int secPackages = (secs + kSecPerPackage - 1) / kSecPerPackage;
  for (int pk = 0; pk < secPackages; ++pk) {
    Payload p = {0};
    // The remainder is reached only for a partial last package and so is not zero there. With 20
    // sections the packages hold 19 and 20 % 19 = 1.
    const int c = kSecPerPackage * (pk + 1) <= secs ? kSecPerPackage : secs % kSecPerPackage;
    p[0] = static_cast<std::uint8_t>(secPackages);
    p[1] = static_cast<std::uint8_t>(pk);
    p[2] = static_cast<std::uint8_t>(c);
    for (int j = 0; j < c; ++j) {
      const int s = kSecPerPackage * pk + j;
      // Each entry is the section's first sender in two bytes, followed by its lowest receiver in
      // one.
      FlashPutLE16(p + 3 + 3 * j, sndFirst[s]);
      p[5 + 3 * j] = static_cast<std::uint8_t>(rcvLow[s]);
    }
    if (write(dev, TUBE_PKG_SECTION, p) != 0) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "write section start snder and min rcver seq failed, seq[%d]", pk);
      return 1;
    }
    if (HID_ExchangePause(kListPauseMs, __FUNCTION__)) return 1;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "set section start snder and min rcver seq OK");
  return 0;
}

// The payload is all zero; the package number alone carries the command. The other writers do not
// send it, so the caller has to do so as a separate step.
int HID_SetFlashIRTubCfgInfoEnd(HIDDevice* dev) {
  if (dev == nullptr) return -1;
  const Payload p = {0};
  if (write(dev, TUBE_PKG_END, p) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "write tube config end command failed");
    return 1;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "set tube config end command OK");
  return 0;
}

int HID_SetFlashTubDevGainInfo(HIDDevice* dev, float testSnd, float testRcv, float stdSnd, float stdRcv) {
  if (dev == nullptr) return -1;
  LogToDebugFile(DBG_COM, __FUNCTION__, 6,
                 " fTestSnderGain:%f, float fTestRcverGain%f, fStdSnderGain:%f, fStdRcverGain:%f",
                 static_cast<double>(testSnd), static_cast<double>(testRcv), static_cast<double>(stdSnd),
                 static_cast<double>(stdRcv));
  Payload p = {0};
  // The four gains start at byte 0, with no header in front of them, unlike the sender package.
  putFloat(p + 0, testSnd);
  putFloat(p + 4, testRcv);
  putFloat(p + 8, stdSnd);
  putFloat(p + 12, stdRcv);
  if (write(dev, TUBE_PKG_GAIN, p) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "write gain failed");
    return 1;
  }
  return 0;
}

// Restores the frame description of a connected board into its registry slot. comNo must already
// have a slot. workMode is set as soon as the summary is read, so it can hold a new value even
// when a later step returns 1.
int HID_GetFlashIRTubConfigInfo(HIDDevice* dev, int comNo, int& workMode) {
  if (dev == nullptr) return -1;
  const int seq = g_cPool.GetSeq(comNo);
  if (seq < 0 || seq >= IR_DEVICE_NUM) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "GetSeq return (%d).", seq);
    return -1;
  }
  Payload p = {0};
  if (read(dev, TUBE_PKG_SUMMARY, p) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "get irtube summary config failed");
    return 1;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "get tube(%s)", COM_HexForLog(p, FLASH_PACKAGE_SIZE));
  tagLEDInfo info;
  std::memset(&info, 0, sizeof info);
  info.tbsndnum = FlashGetLE16(p + 1);
  info.rlsndnum = FlashGetLE16(p + 3);
  info.tbrcvnum = FlashGetLE16(p + 5);
  info.rlrcvnum = FlashGetLE16(p + 7);
  workMode = p[10];
  const int corner = p[11], direction = p[12];
  LogToDebugFile(DBG_COM, __FUNCTION__, 7,
                 "irtube summary config: tbsndnum=%d, rlsndnum=%d, tbrcvnum=%d, rlrcvnum=%d, pcbtype=%d, startpos=%d, "
                 "scandir=%d",
                 info.tbsndnum, info.rlsndnum, info.tbrcvnum, info.rlrcvnum, workMode, corner, direction);
  // Without receivers on the second pair of sides the stored mode is overruled and 1 is reported.
  if (info.rlrcvnum == 0) workMode = 1;
  // Counts the device cannot hold fail the read before anything is stored.
  if (!deviceHolds(info)) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "irtube summary refused");
    return 1;
  }
  if (HID_GetFlashIRTubSnderConfigInfo(dev, info) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 6, "get irtube sender config failed");
    return 1;
  }
  HID_CalcIRTubSnderLogicPosNew(seq, corner, direction, info);
  // Zero means failure for this call, unlike the HID functions here. The record has to be stored
  // before the receivers are read, because their reader takes the expected total from
  // g_cBaseInfo[seq].
  if (g_cBaseInfo[seq].SetLEDInfo(info) == 0) return 1;
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "get irtube sender config OK");

  // Cleared tables of the readable receivers. The records are large (3.6 KB
  // each): kept in static storage, one reader at a time.
  static std::mutex tablesMutex;
  static float x[TUBE_MAX_READ_RCV], y[TUBE_MAX_READ_RCV];
  static tagRcvLEDInfo records[TUBE_MAX_READ_RCV];
  // Held until the function returns, so the tables stay unchanged through both the device read and
  // the position calculation. A second board's read waits here meanwhile.
  std::lock_guard<std::mutex> lock(tablesMutex);
  std::memset(x, 0, sizeof x);
  std::memset(y, 0, sizeof y);
  // Only the words the readers fill and the position functions take.
  for (tagRcvLEDInfo& r : records) r.seq = r.submin = r.submax = r.sndNum = 0;
  // Marks the ids that really arrived, since a cleared record cannot be told from a receiver at 0,
  // 0 by its numbers.
  bool present[TUBE_MAX_READ_RCV] = {false};
  if (HID_GetFlashIRTubRcverConfigInfo(dev, seq, x, y, records, present) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 6, "get irtube receiver config failed");
    return 1;
  }
  tagBaseParam param;
  g_cBaseInfo[seq].GetBaseParam(param);
  // The choice follows the work mode in the registry record, not the workMode output filled above.
  if (param.workMode == 1)
    HID_CalcIR2TubRcverLogicPos(seq, info, records, x, y, present);
  else
    HID_CalcIRTubRcverLogicPos(seq, corner, direction, info, records, x, y, present);
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "get irtube receiver config OK");
  return 0;
}

// Decodes the sender package into info and leaves its counts alone. For each side only the
// coordinate along that side is taken: x for bottom and top, y for right and left. The other four
// stored coordinates are skipped.
int HID_GetFlashIRTubSnderConfigInfo(HIDDevice* dev, tagLEDInfo& info) {
  Payload p = {0};
  if (dev == nullptr || read(dev, TUBE_PKG_SENDER, p) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "get sender config failed");
    return 1;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "get sender(%s)", COM_HexForLog(p, FLASH_PACKAGE_SIZE));
  info.maxX = COM_ConvertUCharToFloat(p + 1);
  info.maxY = COM_ConvertUCharToFloat(p + 5);
  info.offsetX = COM_ConvertUCharToFloat(p + 9);
  info.offsetY = COM_ConvertUCharToFloat(p + 13);
  info.offsetfirst[0] = COM_ConvertUCharToFloat(p + 17);
  info.offsetfirst[1] = COM_ConvertUCharToFloat(p + 29);
  info.offsetfirst[2] = COM_ConvertUCharToFloat(p + 33);
  info.offsetfirst[3] = COM_ConvertUCharToFloat(p + 45);
  LogToDebugFile(DBG_COM, __FUNCTION__, 7, "maxX=%f, maxY=%f, offsetX=%f, offsetY=%f, offsetfirst[%f][%f][%f][%f]",
                 static_cast<double>(info.maxX), static_cast<double>(info.maxY), static_cast<double>(info.offsetX),
                 static_cast<double>(info.offsetY), static_cast<double>(info.offsetfirst[0]),
                 static_cast<double>(info.offsetfirst[1]), static_cast<double>(info.offsetfirst[2]),
                 static_cast<double>(info.offsetfirst[3]));
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "get sender config OK");
  return 0;
}

// Sends one request and then collects answers of up to four receivers until the last id has come
// or the time is up. Tables must have room for TUBE_MAX_READ_RCV entries and be cleared by the
// caller, as only received ids are filled; present may be null.
int HID_GetFlashIRTubRcverConfigInfo(HIDDevice* dev, int seq, float* x, float* y, tagRcvLEDInfo* records,
                                     bool* present) {
  if (dev == nullptr || seq < 0 || seq >= IR_DEVICE_NUM || x == nullptr || y == nullptr || records == nullptr)
    return -1;
  const int total = g_cBaseInfo[seq].GetRcvNum();
  if (total > TUBE_MAX_READ_RCV) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "receiver count[%d] beyond %d", total, TUBE_MAX_READ_RCV);
    return 1;
  }
  std::uint8_t request[FLASH_REPORT_SIZE] = {0x02, 0xF2, TUBE_PKG_RECEIVER, 0x00};
  const int sent = dev->WriteHID(request, FLASH_REPORT_SIZE);
  if (sent <= 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "write failed.");
    return 1;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "write [%d](%s)", sent, COM_HexForLog(request, sent));
  // With no receivers expected there is no answer to wait for, and the empty result counts as
  // success.
  if (total <= 0) return 0;

  const int start = Pub_GetCurrentTimeClick();
  // The time is checked between reads, so a read already under way can end after the limit. Failed
  // reads and foreign answers are skipped rather than fatal; this limit is what ends the loop if
  // the last id does not come.
  while (COM_GetTimeInterval(start) <= TUBE_RCV_READ_TIMEOUT_MS) {
    if (HID_ExchangePause(kRcvGroupPauseMs, __FUNCTION__)) return 1;
    std::uint8_t answer[FLASH_REPORT_SIZE] = {0};
    const int n = dev->ReadHID(answer, FLASH_REPORT_SIZE);
    if (n <= 0) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "read failed.");
      continue;
    }
    LogToDebugFile(DBG_COM, __FUNCTION__, 6, "read [%d](%s)", n, COM_HexForLog(answer, n));
    // Seven bytes are the shortest usable answer: four of report header and three of group header.
    // Reports of other packages are dropped here.
    if (n < 7 || answer[0] != 0x02 || answer[1] != 0xF3 || answer[2] != TUBE_PKG_RECEIVER || answer[3] != 0x00) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "get data error");
      continue;
    }
    const std::uint8_t* p = answer + 4;
    const int first = p[1], last = p[2];
    LogToDebugFile(DBG_COM, __FUNCTION__, 7, "startrcvid[%d], endrcvid[%d]", first, last);
    // At most four records, and only those the answer holds whole.
    int count = last - first + 1;
    if (count > 4) count = 4;
    // Bytes left after both headers, divided by the record size: 64 bytes read give 57 / 13 = 4
    // records, 40 bytes give 33 / 13 = 2. If last lies below first, count is zero or negative and
    // the loop does not run.
    const int whole = (n - 4 - 3) / kRcvRecord;
    if (count > whole) count = whole;
    int lastId = -1;
    for (int k = 0; k < count; ++k) {
      const std::uint8_t* q = p + 3 + kRcvRecord * k;
      const int id = q[0];
      // The id comes from the device and indexes the caller's tables, so it is checked against
      // their size as well as the expected total. One refused record does not discard the rest of
      // its answer.
      if (id >= TUBE_MAX_READ_RCV || id >= total) {
        LogToDebugFile(DBG_COM, __FUNCTION__, 3, "receiver id[%d] refused", id);
        continue;
      }
      tagRcvLEDInfo& r = records[id];
      r.seq = id;
      r.submin = FlashGetLE16(q + 9);
      r.submax = FlashGetLE16(q + 11);
      // Both ends belong to the range: senders 10 to 25 are 16 senders.
      r.sndNum = r.submax - r.submin + 1;
      x[id] = COM_ConvertUCharToFloat(q + 1);
      y[id] = COM_ConvertUCharToFloat(q + 5);
      if (present != nullptr) present[id] = true;
      lastId = id;
      LogToDebugFile(DBG_COM, __FUNCTION__, 7, "[%d]rcvid[%d], submin[%d], submax[%d], x[%f], y[%f]", k, id, r.submin,
                     r.submax, static_cast<double>(x[id]), static_cast<double>(y[id]));
    }
    // An answer without one accepted record cannot decide whether the list is complete.
    if (lastId < 0) continue;
    LogToDebugFile(DBG_COM, __FUNCTION__, 7, "currcvid[%d], totalrcvnum[%d]", lastId, total);
    // Reaching the highest id ends the read, relying on the ascending order of the groups. Ids
    // skipped on the way are not asked for again; they show as false in present.
    if (lastId + 1 >= total) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 6, "get receiver config OK");
      return 0;
    }
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 3, "receiver config not complete after %d ms", TUBE_RCV_READ_TIMEOUT_MS);
  return 1;
}

// Reads the physical layout packages and logs the outcome; their contents are not handed to the
// caller. The result tells whether the PCB and section lists could be read in full.
int HID_GetFlashPhyIRTubConfigInfo(HIDDevice* dev) {
  if (dev == nullptr) return -1;
  // Packages 100 and 104: the first tells how many follow.
  auto readList = [dev](std::uint8_t pkg, const char* failed, const char* one, const char* all) {
    Payload p = {0};
    if (read(dev, pkg, p) != 0) {
      LogToDebugFile(DBG_COM, "HID_GetFlashPhyIRTubConfigInfo", 3, "%s", failed);
      return false;
    }
    LogToDebugFile(DBG_COM, "HID_GetFlashPhyIRTubConfigInfo", 6, one, 0);
    // Byte 0 is the package total that the writer puts into each package. The remaining ones are
    // fetched by repeating the same package number, so the loop relies on the board moving on by
    // one with each read.
    const int packages = p[0];
    for (int i = 1; i < packages; ++i) {
      if (read(dev, pkg, p) != 0) {
        LogToDebugFile(DBG_COM, "HID_GetFlashPhyIRTubConfigInfo", 3, "%s", failed);
        return false;
      }
      LogToDebugFile(DBG_COM, "HID_GetFlashPhyIRTubConfigInfo", 6, one, i);
    }
    LogToDebugFile(DBG_COM, "HID_GetFlashPhyIRTubConfigInfo", 6, "%s", all);
    return true;
  };
  if (!readList(TUBE_PKG_PCB_FIRST, "get tube pcb first snder info failed", "[%d]get tube pcb first snder info OK",
                "get pcb first snder OK"))
    return 1;
  Payload p = {0};
  // A failure here or at the receiver order is logged and passed over, because the writer leaves
  // both packages out in work mode 2.
  if (read(dev, TUBE_PKG_PCB_ORDER, p) != 0)
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "get tube pcb phy->log info failed");
  else
    LogToDebugFile(DBG_COM, __FUNCTION__, 6, "get tube pcb phy-->log info OK");
  if (read(dev, TUBE_PKG_RCV_ORDER, p) != 0)
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "get tube rcv phy->log info failed");
  else
    LogToDebugFile(DBG_COM, __FUNCTION__, 6, "get tube rcver phy-->log info OK");
  if (!readList(TUBE_PKG_SECTION, "get tube section info failed", "[%d]get tube section info OK",
                "get tube section info OK"))
    return 1;
  return 0;
}

// The gains are left untouched when the result is not 0.
int HID_GetFlashTubDevGainInfo(HIDDevice* dev, float& testSnd, float& testRcv, float& stdSnd, float& stdRcv) {
  if (dev == nullptr) return -1;
  Payload p = {0};
  if (read(dev, TUBE_PKG_GAIN, p) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "get gain failed");
    return 1;
  }
  // Four 0xFF bytes are what erased flash reads as, and as a float they would be not-a-number. The
  // board then has no stored gains, and all four become the neutral 1.0. The first gain alone
  // decides this.
  if (p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF && p[3] == 0xFF) {
    testSnd = testRcv = stdSnd = stdRcv = 1.0f;
    return 0;
  }
  testSnd = COM_ConvertUCharToFloat(p + 0);
  testRcv = COM_ConvertUCharToFloat(p + 4);
  stdSnd = COM_ConvertUCharToFloat(p + 8);
  stdRcv = COM_ConvertUCharToFloat(p + 12);
  return 0;
}
