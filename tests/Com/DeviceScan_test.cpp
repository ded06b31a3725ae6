// The device scan: the order of its steps and their switches, observed
// through family entries that record their calls; the pre-connect record;
// the scan thread's start, pause and stop on an injected sleep and clock;
// the stop of all board connections; and the serial step with a simulated
// wireless dongle on a pseudo-terminal.

#include "Com/Scan/DeviceScan.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <algorithm>
#include <numeric>
#include <vector>

#include "Base/BoardTraits.h"
#include "Com/DeviceGlobals.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Transport/TSLWireless.h"
#include "Platform/Pause.h"
#include "Platform/SerialPorts.h"
#include "Pub/ConnectPool.h"
#include "sim/DongleSim.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

using tessaly::sim::DongleSim;
using tessaly::test::TempAppRoot;

namespace {

using Calls = std::vector<std::string>;

// Family entries that record every call and answer from a rule (default: not
// found).
class Recorder {
 public:
  // The rule uses the scan's return convention: 0 means a board was found, 1 means not found. It
  // runs on whichever thread runs the pass, so a rule used with the scan thread may share only
  // atomics with the test.
  std::function<int(const std::string&)> result = [](const std::string&) { return 1; };

  // Each entry captures this, so the recorder must outlive the registration. The fixture keeps
  // that rule by clearing the families in TearDown, while its recorder_ member still exists.
  void install() {
    DeviceScanFamilies f;
    f.LANDEV_Scan = [this] { return note("LAN"); };
    f.EMCOM_TrelScan = [this](int p, const char* path, int w) {
      return note("TREL(" + std::to_string(p) + "," + path + "," + std::to_string(w) + ")");
    };
    f.EMCOM_Scan = [this](int p, const char* path, int w, int base) {
      return note("EMCOM(" + std::to_string(p) + "," + path + "," + std::to_string(w) + "," + std::to_string(base) + ")");
    };
    f.IRCOM_Scan = [this](int p, const char* path, int w, int base, int node) {
      return note("IRCOM(" + std::to_string(p) + "," + path + "," + std::to_string(w) + "," + std::to_string(base) +
                  "," + std::to_string(node) + ")");
    };
    f.IRUSB_Scan = [this](int s) { return note("USB(" + std::to_string(s) + ")"); };
    f.HID_Scan = [this](int n) { return note("HID(" + std::to_string(n) + ")"); };
    f.OEM_Scan = [this](int n) { return note("OEM(" + std::to_string(n) + ")"); };
    // This entry returns nothing, so the rule's answer for a DONGLE call is dropped and only the
    // record counts.
    f.Dongle_HandShake = [this](int p, const char* path, int w, int inner) {
      note("DONGLE(" + std::to_string(p) + "," + path + "," + std::to_string(w) + "," + std::to_string(inner) + ")");
    };
    DeviceScan_RegisterFamilies(f);
  }
  // Returns a copy taken under the lock, because the scan thread may be appending while a test
  // compares.
  Calls calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

 private:
  // Records first and then asks the rule with the lock already released. A rule that blocks inside
  // a probe therefore doesn't stop the test from calling calls() or clear().
  int note(const std::string& call) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(call);
    }
    return result(call);
  }
  mutable std::mutex mutex_;
  Calls calls_;
};

// Both ends are included: range("HID", 0, 2) gives HID(0), HID(1), HID(2). A from above to gives
// an empty list.
Calls range(const std::string& name, int from, int to) {
  Calls c;
  for (int i = from; i <= to; ++i) c.push_back(name + "(" + std::to_string(i) + ")");
  return c;
}

Calls join(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Zeroes the whole record before setting fields, so the strings are empty and unset numbers are 0.
// The status 2 differs from the 1 that Threads_Stop writes, which lets a test see the change.
tagConnectInfo boardAt(int comNo, int boardType = 0) {
  tagConnectInfo c;
  memset(&c, 0, sizeof c);
  c.comNo = comNo;
  c.boardType = boardType;
  c.FlashUsedTimes = -1;
  c.nStatus = 2;
  return c;
}

// AddToPool answers 0 on success. A failed assertion here returns only from this helper; the
// calling test is marked failed but runs on.
void addBoard(int comNo, int boardType = 0) {
  tagHotKeyInfo h;
  memset(&h, 0, sizeof h);
  tagFreqInfo f;
  memset(&f, 0, sizeof f);
  ASSERT_EQ(g_cPool.AddToPool(boardAt(comNo, boardType), h, f), 0);
}

// A slot state of -1 marks a free slot. Removal goes by the board's number and not by its slot, so
// the number is read from the slot first.
void emptyRegistry() {
  for (int seq = 0; seq < MAX_CONNECT_NUM; ++seq) {
    if (g_cPool.m_nSlotState[seq].load() != -1) g_cPool.RemoveFromPool(g_cPool.m_stConnectInfo[seq].comNo);
  }
}

// The wireless object is global and the fixture's SetUp doesn't touch it, so the dongle test calls
// this both before and after its run.
void resetWireless() {
  g_cWireless.CloseCom();
  g_cWireless.ResetDongleFlag();
  g_cWireless.m_nComIndex = 0;
  g_cWireless.m_nProtocol = 0;
  g_cWireless.m_nTotalActNodes = 0;
  g_cWireless.m_nTotalUnactNodes = 0;
}

// Saves every setting the scan reads and sets the quiet defaults of a test.
class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scan_ = g_stScanType;
    pre_ = g_stPreConInfo;
    lan_ = g_stLANParm;
    portable_ = g_nPortableRun;
    apnfc_ = g_nIsAPNFC;
    trel_ = g_nSupportTrel;
    total_ = g_nTotalConnectNum;
    newEmir_ = g_nSupportNewEMIR.load();
    memcpy(devName_, g_com_acDevName, sizeof devName_);

    // The -1 is the named port and means none. It can't be 0, because 0 selects the first serial
    // port, as the cases with specialcom 0 show.
    g_stScanType = tagScanType{0, 0, -1, 0, 0, 0};
    // The fields are port, baud, board type and connection type. Connection type -1 means nothing
    // is remembered; the cases below use 0 for a serial port, 1 for USB, 2 for HID and 5 for a
    // fixed port.
    g_stPreConInfo = tagPreConInfo{0, 0, 0, -1};
    g_stLANParm.enableLan = 0;
    g_nPortableRun = 0;
    g_nIsAPNFC = 0;
    g_nSupportTrel = 0;
    // With a limit of 1, a single registered board fills the registry. Tests that need a pass to
    // go on after a find raise it.
    g_nTotalConnectNum = 1;
    g_nSupportNewEMIR = 0;
    g_nDeviceScanStatus = 0;
    emptyRegistry();
    tessaly::platform::setSerialPortsForTesting({"/dev/fakeA0", "/dev/fakeA1"});
    // Clearing has to come before installing, because registering merges: an entry left by an
    // earlier test would survive wherever the new set has none.
    DeviceScan_ClearFamilies();
    recorder_.install();
  }
  void TearDown() override {
    // The entries point into recorder_, so they go first. No scan thread may be running by now;
    // ScanThreadTest ends its thread before it calls this.
    DeviceScan_ClearFamilies();
    emptyRegistry();
    tessaly::platform::resetSerialPortsForTesting();
    g_stScanType = scan_;
    g_stPreConInfo = pre_;
    g_stLANParm = lan_;
    g_nPortableRun = portable_;
    g_nIsAPNFC = apnfc_;
    g_nSupportTrel = trel_;
    g_nTotalConnectNum = total_;
    g_nSupportNewEMIR = newEmir_;
    memcpy(g_com_acDevName, devName_, sizeof devName_);
  }
  // Gives an empty string when the log can't be opened, so a search for a line then fails as not
  // found.
  std::string comLog() const {
    QFile f(root_.logDir() + "/debug_com.txt");
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll().toStdString();
  }

  TempAppRoot root_{8};
  Recorder recorder_;

 private:
  tagScanType scan_;
  tagPreConInfo pre_;
  tagLANParm lan_;
  int portable_, apnfc_, trel_, total_, newEmir_;
  char devName_[COM_DEVNAME_LEN];
};

// ---- one pass: steps, order and switches ----

struct PassCase {
  const char* name;
  std::function<void()> settings;
  Calls expected;
  // Left null, every probe of the case answers 1, not found, so the pass runs through all its
  // enabled steps.
  std::function<int(const std::string&)> result = nullptr;
};

TEST_F(ScanTest, PassRunsTheEnabledStepsInOrder) {
  // On each port the EM probe comes before the IR probe, and both are done before the next port
  // begins. The last two numbers of an IRCOM call are base and node; here the node is 0, whereas
  // the named and fixed ports pass -1.
  const Calls serial = {"EMCOM(0,/dev/fakeA0,0,0)", "IRCOM(0,/dev/fakeA0,0,0,0)", "EMCOM(1,/dev/fakeA1,0,0)",
                        "IRCOM(1,/dev/fakeA1,0,0,0)"};
  // The base keeps board numbers of the different steps apart. With number = index + base + 1, the
  // rule the last test's entry uses, named port 0 becomes 0 + 205 + 1 = 206.
  const Calls special = {"EMCOM(0,/dev/fakeA0,0,205)", "IRCOM(0,/dev/fakeA0,0,205,-1)"};
  Calls fixed;
  // The fixed ports have their own paths and don't depend on the injected port list. By the same
  // number rule, base 201 gives 202 to 205, just below the named port's 206. Only the EM probe
  // gets wire type 5; the IR probe gets 0.
  for (int i = 0; i < 4; ++i) {
    const std::string path = "/dev/ttyS" + std::to_string(i);
    fixed.push_back("EMCOM(" + std::to_string(i) + "," + path + ",5,201)");
    fixed.push_back("IRCOM(" + std::to_string(i) + "," + path + ",0,201,-1)");
  }
  const Calls hid = range("HID", 0, 7), oem = range("OEM", 0, 7), usb = range("USB", 0, 7);
  auto allOn = [] {
    g_stScanType = tagScanType{1, 1, 0, 1, 1, 0};
    g_stLANParm.enableLan = 1;
  };

  const std::vector<PassCase> cases = {
      {"nothing enabled: only the OEM step", [] {}, oem},
      {"HID", [] { g_stScanType.HID = 1; }, join({hid, oem})},
      {"everything", allOn, join({{"LAN"}, special, serial, fixed, usb, hid, oem})},
      {"portable skips serial and USB", [&] { allOn(); g_nPortableRun = 1; }, join({{"LAN"}, hid, oem})},
      {"named port beyond the table", [] { g_stScanType.specialcom = 5; }, oem},
      {"early EM boards first on each serial port",
       [] {
         g_stScanType.COM = 1;
         // The early EM probe joins each port's group ahead of EM and IR; it is not a separate
         // sweep over all ports.
         g_nSupportTrel = 1;
       },
       join({{"TREL(0,/dev/fakeA0,0)", serial[0], serial[1], "TREL(1,/dev/fakeA1,0)", serial[2], serial[3]}, oem})},
      {"pre-connect EM board on a serial port",
       [] {
         g_stScanType.COM = 1;
         // The remembered port 1 is tried before the sweep. As the probe finds nothing, the sweep
         // still covers both ports and port 1 is probed twice.
         g_stPreConInfo = tagPreConInfo{1, 115200, 1, 0};
       },
       join({{"EMCOM(1,/dev/fakeA1,0,0)"}, serial, oem})},
      {"pre-connect IR board on a serial port",
       [] {
         g_stScanType.COM = 1;
         // Baud 57600 with type 0 leads to the IR probe, where 115200 with type 1 led to the EM
         // probe. The node handed over is -1, not the 0 of the ordinary serial step.
         g_stPreConInfo = tagPreConInfo{0, 57600, 0, 0};
       },
       join({{"IRCOM(0,/dev/fakeA0,0,0,-1)"}, serial, oem})},
      {"pre-connect USB board",
       [] {
         g_stScanType.USB = 1;
         // USB and HID records have no baud and carry -1 there; port holds the slot or node, here
         // slot 4.
         g_stPreConInfo = tagPreConInfo{4, -1, 0, 1};
       },
       join({{"USB(4)"}, usb, oem})},
      {"pre-connect HID board",
       [] {
         g_stScanType.HID = 1;
         g_stPreConInfo = tagPreConInfo{3, -1, 9, 2};
       },
       join({{"HID(3)"}, hid, oem})},
      {"pre-connect EM board on a fixed port",
       [] {
         g_stScanType.com12 = 1;
         // Connection type 5 takes path, wire type 5 and base 201 from the fixed ports, so index 2
         // means /dev/ttyS2 and not an entry of the injected list.
         g_stPreConInfo = tagPreConInfo{2, 115200, 2, 5};
       },
       join({{"EMCOM(2,/dev/ttyS2,5,201)"}, fixed, oem})},
      {"a pre-connect node outside the bus is not handed over",
       [] {
         g_stScanType.HID = 1;
         // Nodes run from 0 to 7, so 99 is dropped and only the normal sweep remains.
         g_stPreConInfo = tagPreConInfo{99, -1, 9, 2};
       },
       join({hid, oem})},
      {"a negative pre-connect port is not handed over",
       [] {
         g_stScanType.COM = 1;
         g_stPreConInfo = tagPreConInfo{-4, 57600, 0, 0};
       },
       join({serial, oem})},
      {"pre-connect with serial and HID both on does nothing",
       [] {
         g_stScanType.COM = 1;
         g_stScanType.HID = 1;
         // The same record with only the serial switch on gives an extra IRCOM probe, as a case
         // above shows. Here the second switch alone suppresses it.
         g_stPreConInfo = tagPreConInfo{0, 57600, 0, 0};
       },
       join({serial, hid, oem})},
      {"a full registry runs no step",
       [&] {
         allOn();
         // Settings run after the registry has been emptied, so this board is the only one and
         // reaches the limit of 1.
         addBoard(101);
       },
       {}},
      {"a full registry still probes the serial ports in access-point mode",
       [&] {
         allOn();
         g_nPortableRun = 0;
         // Of all the steps switched on by allOn, only the serial one still runs; LAN, named port,
         // fixed ports, USB, HID and OEM stay silent.
         g_nIsAPNFC = 1;
         addBoard(101);
       },
       serial},
      {"a board found on HID node 2 fills the registry",
       [] { g_stScanType.HID = 1; },
       range("HID", 0, 2),
       [](const std::string& call) {
         if (call != "HID(2)") return 1;
         // Node 2 has board number 601 + 2 = 603. Registering it reaches the limit of 1, so HID
         // nodes 3 to 7 and the whole OEM step are left out.
         addBoard(603);
         return 0;
       }},
      {"a combined EM and IR board ends the HID and OEM steps",
       [] {
         g_stScanType.HID = 1;
         // The limit of 8 and the empty registry rule out a full registry as the reason for the
         // early end.
         g_nTotalConnectNum = 8;
       },
       join({range("HID", 0, 2), range("OEM", 0, 1)}),
       [](const std::string& call) {
         if (call != "HID(2)" && call != "OEM(1)") return 1;
         // The flag is set by the probe that finds the board. HID ends after node 2, yet OEM still
         // starts at node 0 and goes on to node 1, where its own find ends it: each step ends on
         // its own find.
         g_nSupportNewEMIR = 1;
         return 0;
       }},
      {"connected nodes are not probed again",
       [] {
         g_stScanType.HID = 1;
         g_nTotalConnectNum = 8;
         // Numbers 601 and 605 are nodes 0 and 4, by 601 + node. Both the HID and the OEM step
         // leave these two out, since they share the numbering.
         addBoard(601);
         addBoard(605);
       },
       {"HID(1)", "HID(2)", "HID(3)", "HID(5)", "HID(6)", "HID(7)", "OEM(1)", "OEM(2)", "OEM(3)", "OEM(5)", "OEM(6)",
        "OEM(7)"}},
  };

  // The cases share one fixture, so everything a case can change is set back here. The order
  // matters: the registry and the record are emptied before settings runs, because settings may
  // add a board.
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.name);
    emptyRegistry();
    g_stScanType = tagScanType{0, 0, -1, 0, 0, 0};
    g_stPreConInfo = tagPreConInfo{0, 0, 0, -1};
    g_stLANParm.enableLan = 0;
    g_nPortableRun = g_nIsAPNFC = g_nSupportTrel = 0;
    g_nTotalConnectNum = 1;
    g_nSupportNewEMIR = 0;
    recorder_.result = c.result ? c.result : [](const std::string&) { return 1; };
    recorder_.clear();
    c.settings();
    DeviceScan_RunPass();
    EXPECT_EQ(recorder_.calls(), c.expected);
  }
}

// Checks what a find writes into the pre-connect record. The find is only a return value of 0; no
// board is registered, so the record can't come from the registry.
TEST_F(ScanTest, FoundBoardsAreRememberedForTheNextPass) {
  struct Case {
    const char* name;
    std::function<void()> settings;
    // Compared with the full recorded text of a call, so one exact port, path, wire and base
    // combination answers found and the others don't.
    std::string found;
    tagPreConInfo expected;
  };
  const std::vector<Case> cases = {
      {"named port, EM", [] { g_stScanType.specialcom = 1; }, "EMCOM(1,/dev/fakeA1,0,205)", {1, 115200, 1, 0}},
      {"named port, IR", [] { g_stScanType.specialcom = 1; }, "IRCOM(1,/dev/fakeA1,0,205,-1)", {1, 57600, 0, 0}},
      {"serial port, EM keeps the board type", [] { g_stScanType.COM = 1; }, "EMCOM(1,/dev/fakeA1,0,0)",
       {1, 115200, 7, 0}},
      {"serial port, IR", [] { g_stScanType.COM = 1; }, "IRCOM(0,/dev/fakeA0,0,0,0)", {0, 57600, 0, 0}},
      {"serial port, early EM", [] { g_stScanType.COM = 1; g_nSupportTrel = 1; }, "TREL(1,/dev/fakeA1,0)",
       {1, 19200, 7, 0}},
      {"fixed port, EM", [] { g_stScanType.com12 = 1; }, "EMCOM(3,/dev/ttyS3,5,201)", {3, 115200, 1, 5}},
      {"fixed port, IR", [] { g_stScanType.com12 = 1; }, "IRCOM(2,/dev/ttyS2,0,201,-1)", {2, 57600, 0, 5}},
      {"USB slot", [] { g_stScanType.USB = 1; }, "USB(6)", {6, -1, 0, 1}},
      {"HID node keeps the handshake's board type", [] { g_stScanType.HID = 1; }, "HID(5)", {5, -1, 7, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_stScanType = tagScanType{0, 0, -1, 0, 0, 0};
    g_nSupportTrel = 0;
    g_nTotalConnectNum = 8;
    // Board type 7 is a marker: expecting 7 means the step must leave the type alone, while 1 or 0
    // means it must write its own. Connection type -1 keeps the pre-connect step from adding a
    // probe.
    g_stPreConInfo = tagPreConInfo{0, 0, 7, -1};
    const std::string found = c.found;
    recorder_.result = [found](const std::string& call) { return call == found ? 0 : 1; };
    c.settings();
    DeviceScan_RunPass();
    EXPECT_EQ(g_stPreConInfo.port, c.expected.port);
    EXPECT_EQ(g_stPreConInfo.baud, c.expected.baud);
    EXPECT_EQ(g_stPreConInfo.boardType, c.expected.boardType);
    EXPECT_EQ(g_stPreConInfo.conntype, c.expected.conntype);
  }
}

// All the steps are on but no entry is set. Calling an empty std::function would throw, so the
// pass has to check each entry, the pre-connect one included, and must leave the remembered record
// as it was.
TEST_F(ScanTest, WithNoFamilyBuiltInAPassFindsNothing) {
  DeviceScan_ClearFamilies();
  g_stScanType = tagScanType{1, 1, 0, 1, 1, 0};
  g_stLANParm.enableLan = 1;
  g_nTotalConnectNum = 8;
  g_stPreConInfo = tagPreConInfo{1, 57600, 0, 0};
  DeviceScan_RunPass();
  EXPECT_EQ(g_cPool.m_nTotalNum.load(), 0);
  EXPECT_EQ(g_stPreConInfo.port, 1);
  EXPECT_EQ(g_stPreConInfo.baud, 57600);
  EXPECT_EQ(g_stPreConInfo.conntype, 0);
  EXPECT_TRUE(recorder_.calls().empty());
}

TEST_F(ScanTest, RegisteringKeepsTheEntriesOfOtherFamilies) {
  DeviceScan_ClearFamilies();
  Calls seen;
  DeviceScanFamilies hidOnly;
  hidOnly.HID_Scan = [&](int n) {
    seen.push_back("HID(" + std::to_string(n) + ")");
    return 1;
  };
  // Only HID_Scan is set here. The second registration leaves HID_Scan empty and must not wipe
  // this one, so both sweeps are expected afterwards.
  DeviceScan_RegisterFamilies(hidOnly);
  DeviceScanFamilies oemOnly;
  oemOnly.OEM_Scan = [&](int n) {
    seen.push_back("OEM(" + std::to_string(n) + ")");
    return 1;
  };
  DeviceScan_RegisterFamilies(oemOnly);
  g_stScanType.HID = 1;
  DeviceScan_RunPass();
  EXPECT_EQ(seen, join({range("HID", 0, 7), range("OEM", 0, 7)}));
}

TEST_F(ScanTest, CurrentBoardTypeIsTheFirstOccupiedSlots) {
  g_nTotalConnectNum = 2;  // both boards are connected
  // An empty registry gives -1, since 0 is a value a board type can have.
  EXPECT_EQ(COM_GetCurConnBrdType(), -1);
  addBoard(601, 7);
  addBoard(602, 13);
  EXPECT_EQ(COM_GetCurConnBrdType(), 7);
  EXPECT_EQ(SearchDevByVIDPID("0x1234"), 0);
}

// ---- the scan thread on injected time ----

// The 8000 ms pause between passes blocks until the test releases it or a
// stop is requested; every sleep advances the injected clock at once.
struct ScanTime {
  static std::mutex mutex;
  static std::condition_variable cv;
  // The two counters work as tickets: the nth pause ends once released reaches n. A pause ended by
  // a stop doesn't raise released, so after a restart one release may be too few to end the next
  // pause.
  static int entered;
  static int released;
  static std::atomic<int> now;
  static std::vector<int> sleeps;

  static int clock() { return now.load(); }
  // Stands in for the plain sleep. Short sleeps only move the clock, while one of 8000 ms blocks
  // for its ticket and leaves the clock alone.
  static void sleep(int ms) {
    std::unique_lock<std::mutex> lock(mutex);
    sleeps.push_back(ms);
    if (ms == 8000) {
      const int mine = ++entered;
      cv.notify_all();
      cv.wait(lock, [mine] { return released >= mine; });
    } else {
      now += ms;
    }
    // The lock is dropped before the short real sleep, which gives other threads time to act. A
    // wait of 8000 ms in steps of 50 makes 160 calls, about 16 ms of real time at least.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  // Returns true if a stop ended the pause and false if the test released it. It doesn't advance
  // the clock. stopRequested runs with the mutex held, so it must not call back into ScanTime.
  static bool pause(int ms, const std::function<bool()>& stopRequested) {
    std::unique_lock<std::mutex> lock(mutex);
    sleeps.push_back(ms);
    const int mine = ++entered;
    cv.notify_all();
    // The stop request rings the real pause's bell; this one looks often.
    while (released < mine) {
      if (stopRequested()) return true;
      // Waiting gives up the mutex, which lets release() and sleepsSeen() in between two looks.
      cv.wait_for(lock, std::chrono::milliseconds(1));
    }
    return stopRequested();
  }
  // The count runs on from the last reset, across restarts of the thread: after two pauses, the
  // first pause of a new thread is number 3. The 10 s limit is real time, so a hang fails the
  // test.
  static bool waitEntered(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [n] { return entered >= n; });
  }
  static void release() {
    std::lock_guard<std::mutex> lock(mutex);
    ++released;
    cv.notify_all();
  }
  // Only for use while no scan thread runs: a thread blocked in a pause holds a ticket number from
  // before the counters went back to 0.
  static void reset() {
    std::lock_guard<std::mutex> lock(mutex);
    entered = released = 0;
    now = 1000000;
    sleeps.clear();
  }
  static std::vector<int> sleepsSeen() {
    std::lock_guard<std::mutex> lock(mutex);
    return sleeps;
  }
};
std::mutex ScanTime::mutex;
std::condition_variable ScanTime::cv;
int ScanTime::entered = 0;
int ScanTime::released = 0;
std::atomic<int> ScanTime::now{1000000};
std::vector<int> ScanTime::sleeps;

// Polls in real time for up to 2000 × 5 ms = 10 s, apart from the injected sleep. It takes a plain
// function pointer, so the condition can't capture and has to read static or global state.
bool waitUntilTrue(bool (*condition)()) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The status values used here are 0 for idle and 2 for stop requested.
bool waitForStatus(int status) {
  return tessaly::test::waitUntil([status] { return g_nDeviceScanStatus.load() == status; }, 10000);
}

class ScanThreadTest : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    // The counters and the clock go back before the hooks are set, so the first pause of each test
    // is number 1.
    ScanTime::reset();
    tessaly::setClockForTesting(ScanTime::clock);
    tessaly::setSleepForTesting(ScanTime::sleep);
    tessaly::platform::setPauseForTesting(ScanTime::pause);
    g_stScanType.HID = 1;
  }
  void TearDown() override {
    // Never leave a scan thread behind.
    for (int i = 0; i < 100 && g_nDeviceScanStatus.load() != 0; ++i) {
      g_nDeviceScanStatus = 2;
      // The thread may be in a pause whose ticket is several releases away, so each round releases
      // one more and asks again to stop, for up to 100 × 10 ms.
      ScanTime::release();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The hooks come off only after the thread has been given time to end, since it calls them.
    // The base TearDown follows, because the thread also uses the recorder's entries.
    tessaly::platform::setPauseForTesting(nullptr);
    tessaly::setSleepForTesting(nullptr);
    tessaly::setClockForTesting(nullptr);
    ScanTest::TearDown();
  }
  static Calls onePass() { return join({range("HID", 0, 7), range("OEM", 0, 7)}); }
};

TEST_F(ScanThreadTest, StartsPassesPausesAndAStopEndsThePause) {
  ASSERT_EQ(DeviceScan_Start(), 1);
  // Once the first pause has begun, the pass before it is complete, so the calls can be compared
  // without a race.
  ASSERT_TRUE(ScanTime::waitEntered(1));
  EXPECT_EQ(recorder_.calls(), onePass());
  EXPECT_EQ(DeviceScan_Start(), 0);  // already running

  ScanTime::release();
  ASSERT_TRUE(ScanTime::waitEntered(2));
  EXPECT_EQ(recorder_.calls(), join({onePass(), onePass()}));

  // The stop request ends the pause at once; the thread then ends without
  // another pass.
  const int before = ScanTime::now.load();
  EXPECT_EQ(DeviceScan_Stop(), 0);
  EXPECT_EQ(g_nDeviceScanStatus.load(), 0);
  EXPECT_LT(ScanTime::now.load() - before, 8000);
  EXPECT_EQ(recorder_.calls(), join({onePass(), onePass()}));

  // The thread writes its last line after the word reads idle, which is
  // when the stop returns.
  std::string log;
  EXPECT_TRUE(tessaly::test::waitUntil([&] {
    log = comLog();
    return log.find("[DeviceScan()]DeviceScan Exit") != std::string::npos;
  }));
  for (const char* line : {"[DeviceScan_Start()]Begin.", "[DeviceScan_Start()]Create_Thread OK",
                           "[DeviceScan()]DeviceScan Thread Begin",
                           "[DeviceScan()]scan specialCOM(-1), COM12(0), COM(0), USB(0), HID(1), portable(0)",
                           "[DeviceScan()]DeviceScan Again", "[DeviceScan_Stop()]DeviceScan_Stoping .....",
                           "[DeviceScan()]DeviceScan Exit", "[DeviceScan_Stop()]DeviceScan_Stoped!!!"})
    EXPECT_NE(log.find(line), std::string::npos) << line;

  // Stopped: it starts again.
  ASSERT_EQ(DeviceScan_Start(), 1);
  ASSERT_TRUE(ScanTime::waitEntered(3));
}

// A stop that finds the thread in a probe that does not return waits 8000 ms,
// then gives up; the thread ends once the probe returns.
TEST_F(ScanThreadTest, StopGivesUpAfter8000msWhileAProbeRuns) {
  // Static because the condition for waitUntilTrue can't capture. They are set again below, since
  // statics keep their values when the test is repeated in one process.
  static std::atomic<bool> probeHeld{true};
  static std::atomic<bool> inProbe{false};
  probeHeld = true;
  inProbe = false;
  recorder_.result = [](const std::string& call) {
    if (call == "HID(2)") {
      inProbe = true;
      while (probeHeld.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 1;
  };
  ASSERT_EQ(DeviceScan_Start(), 1);
  ASSERT_TRUE(waitUntilTrue([] { return inProbe.load(); }));
  const int before = ScanTime::now.load();
  EXPECT_EQ(DeviceScan_Stop(), 0);
  const int waited = ScanTime::now.load() - before;
  EXPECT_GE(waited, 8000);
  // The stop waits in steps of 50 ms, so it may pass the limit by a little; 100 allows two steps.
  EXPECT_LT(waited, 8000 + 100);
  // Still probing: the status stays "stop requested" and a start does nothing.
  EXPECT_EQ(g_nDeviceScanStatus.load(), 2);
  EXPECT_EQ(DeviceScan_Start(), 0);
  // Only the stop has slept so far. The thread is still in its first pass, so no 8000 ms pause may
  // appear.
  for (int ms : ScanTime::sleepsSeen()) EXPECT_EQ(ms, 50);

  probeHeld = false;
  ASSERT_TRUE(waitForStatus(0));
  // The request made during HID(2) still holds when the probe returns, so nodes 3 to 7 and the OEM
  // step don't run.
  EXPECT_EQ(recorder_.calls(), range("HID", 0, 2));
}

TEST_F(ScanThreadTest, StoppingAnIdleScanLeavesItIdleAndStartable) {
  EXPECT_EQ(DeviceScan_Stop(), 0);
  EXPECT_EQ(g_nDeviceScanStatus.load(), 0);
  EXPECT_TRUE(ScanTime::sleepsSeen().empty());  // nothing to wait for

  ASSERT_EQ(DeviceScan_Start(), 1);
  ASSERT_TRUE(ScanTime::waitEntered(1));
  DeviceScan_Stop();  // ends the pause
  ASSERT_EQ(g_nDeviceScanStatus.load(), 0);

  // A second stop (quit after a window stopped the scan) changes nothing.
  const std::size_t sleeps = ScanTime::sleepsSeen().size();
  EXPECT_EQ(DeviceScan_Stop(), 0);
  EXPECT_EQ(g_nDeviceScanStatus.load(), 0);
  EXPECT_EQ(ScanTime::sleepsSeen().size(), sleeps);
  EXPECT_EQ(DeviceScan_Start(), 1);
  // The first thread's pause counted as number 1 although a stop ended it, so the new thread's
  // first pause is number 2.
  ASSERT_TRUE(ScanTime::waitEntered(2));
}

TEST_F(ScanThreadTest, StopDuringAProbeEndsThePassWithoutThePause) {
  recorder_.result = [](const std::string& call) {
    // Sets the status from inside the probe, on the scan thread itself, so the request falls at an
    // exact point of the pass and no stop call has to wait.
    if (call == "HID(2)") g_nDeviceScanStatus = 2;
    return 1;
  };
  ASSERT_EQ(DeviceScan_Start(), 1);
  ASSERT_TRUE(waitForStatus(0));
  EXPECT_EQ(recorder_.calls(), range("HID", 0, 2));
  for (int ms : ScanTime::sleepsSeen()) EXPECT_NE(ms, 8000);
}

TEST_F(ScanThreadTest, ThreadsStopAsksEverySlotAndWaitsUpTo2500msForTheBoardsToLeave) {
  Threads_Stop();  // empty registry: nobody to wait for
  EXPECT_TRUE(ScanTime::sleepsSeen().empty());

  addBoard(601);
  // Free slots get status 2 as well, so the check after the stop proves that each slot was written
  // and not just the occupied one.
  for (tagConnectInfo& c : g_cPool.m_stConnectInfo) c.nStatus = 2;
  Threads_Stop();
  for (int seq = 0; seq < MAX_CONNECT_NUM; ++seq) EXPECT_EQ(g_cPool.m_stConnectInfo[seq].nStatus, 1) << seq;
  // The board stays registered (no thread ends here): the whole 2500 ms, in
  // short steps so that boards leaving sooner end the wait sooner.
  const std::vector<int> sleeps = ScanTime::sleepsSeen();
  // In steps of 10 ms this makes 250 sleeps; the next check makes sure that each of them is 10.
  EXPECT_EQ(std::accumulate(sleeps.begin(), sleeps.end(), 0), 2500);
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 10), static_cast<long>(sleeps.size()));
  const std::string log = comLog();
  std::size_t first = log.find("[Threads_Stop()]close all connect.");
  ASSERT_NE(first, std::string::npos);
  // The second line proves that both calls were logged, the one on the empty registry too.
  EXPECT_NE(log.find("[Threads_Stop()]close all connect.", first + 1), std::string::npos);
}

// ---- the serial step with a wireless dongle ----

TEST_F(ScanTest, SerialStepConnectsTheBoardBehindADongle) {
  DongleSim dongle(DongleSim::Generation::New);
  ASSERT_TRUE(dongle.ok());
  DongleSim::Node node;
  node.ieee = {1, 2, 3, 4, 5, 6, 7, 8};
  node.slot = 3;
  node.name = "Board";
  dongle.setNodes({node});
  tessaly::platform::setSerialPortsForTesting({dongle.slavePath(), "/dev/fakeA1"});
  // A dongle noted by an earlier test would change the path taken at port 0, which has to begin
  // with no dongle known.
  resetWireless();
  tessaly::sim::FastClock clock(10, &dongle);

  g_stScanType.COM = 1;
  g_stScanType.wireless = 1;
  g_nTotalConnectNum = 8;
  // Calls the serial step alone, so no OEM calls appear in the record.
  EXPECT_EQ(COMDEV_Scan(), 0);
  // No dongle was known: port 0 is probed and found, and handed over with its
  // bound node's slot 3. At port 1 the dongle is known on port 0: port 1 is
  // not the dongle's, so it is probed for a board of its own under its own
  // index and path; the dongle's path stays the one noted.
  const std::string path = dongle.slavePath();
  EXPECT_EQ(recorder_.calls(), (Calls{"DONGLE(0," + path + ",0,3)", "EMCOM(1,/dev/fakeA1,0,0)",
                                      "IRCOM(1,/dev/fakeA1,0,0,-1)"}));
  EXPECT_EQ(std::string(g_com_acDevName), path);
  // Port 1 must not cause more traffic to the dongle, so the count stays at the two requests of
  // port 0.
  EXPECT_EQ(dongle.received().size(), 2u);  // the identification and the bound-node list
  EXPECT_NE(comLog().find("IfDongleExist return[1], comno[0], innerid[3]"), std::string::npos);

  // Without the wireless switch the ports go to the board probes.
  recorder_.clear();
  dongle.clearReceived();
  g_stScanType.wireless = 0;
  EXPECT_EQ(COMDEV_Scan(), 0);
  EXPECT_EQ(recorder_.calls(), (Calls{"EMCOM(0," + path + ",0,0)", "IRCOM(0," + path + ",0,0,0)",
                                      "EMCOM(1,/dev/fakeA1,0,0)", "IRCOM(1,/dev/fakeA1,0,0,0)"}));
  EXPECT_TRUE(dongle.received().empty());
  resetWireless();
}

// One serial port under two numbers: the named-port step registers port 0 as
// 206, and no later step (pre-connect, the serial ports) may probe the line
// that board holds, nor register it again under 1. A family entry of the test
// opens the path it is given, a pseudo-terminal, and registers what it finds
// there as a serial board would: under index + base + 1 with its path.
TEST_F(ScanTest, APortHeldByAConnectedBoardIsNeverProbedAgain) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // The slave side can be opened only after grantpt and unlockpt, and the test's entry does open
  // it.
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // ptsname returns a pointer to a buffer it reuses, so the name is copied into a string at once.
  const std::string path = ptsname(master);
  tessaly::platform::setSerialPortsForTesting({path});

  std::mutex m;
  int probes = 0, probesWhileHeld = 0, registrations = 0;
  // A slot in state 1 is occupied. The match is by device path, because the same line can go under
  // two numbers.
  auto heldBy = [](const std::string& p) {
    for (int seq = 0; seq < MAX_CONNECT_NUM; ++seq)
      if (g_cPool.m_nSlotState[seq].load() == 1 && p == g_cPool.m_stConnectInfo[seq].sDeviceName) return true;
    return false;
  };
  DeviceScanFamilies family;
  family.EMCOM_Scan = [&](int port, const char* p, int wire, int base) {
    std::lock_guard<std::mutex> lock(m);
    ++probes;
    if (heldBy(p)) ++probesWhileHeld;
    // O_NOCTTY keeps the terminal from becoming the process's controlling one, and O_NONBLOCK
    // keeps open from waiting for a carrier.
    const int fd = ::open(p, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return 1;
    ::close(fd);
    // Port 0 gives 0 + 205 + 1 = 206 from the named-port step and 0 + 0 + 1 = 1 from the serial
    // step.
    tagConnectInfo c = boardAt(port + base + 1, BOARD_EM);
    c.connectType = wire;
    // The path must go into the record: it is what tells a later step that this line is already
    // held.
    snprintf(c.sDeviceName, sizeof c.sDeviceName, "%s", p);
    tagHotKeyInfo h;
    memset(&h, 0, sizeof h);
    tagFreqInfo f;
    memset(&f, 0, sizeof f);
    if (g_cPool.AddToPool(c, h, f) != 0) return 1;
    ++registrations;
    return 0;
  };
  // Without the clear, the recorder's other entries would stay registered beside this one.
  DeviceScan_ClearFamilies();
  DeviceScan_RegisterFamilies(family);

  // A limit of 2 leaves a place free after the first board, so a full registry can't be what keeps
  // the later steps from probing.
  g_nTotalConnectNum = 2;
  g_stScanType.specialcom = 0;
  g_stScanType.COM = 1;
  // The first pass tests the steps after the find; the next two also test the pre-connect record
  // and the named port against a board that is already there.
  for (int pass = 0; pass < 3; ++pass) DeviceScan_RunPass();

  EXPECT_EQ(registrations, 1);
  EXPECT_EQ(g_cPool.m_nTotalNum.load(), 1);
  EXPECT_EQ(probes, 1);
  EXPECT_EQ(probesWhileHeld, 0);
  // GetSeq gives the slot of a board number, or -1 if none has it. Number 1 would mean that the
  // serial step had registered the same line again.
  EXPECT_GE(g_cPool.GetSeq(206), 0);
  EXPECT_EQ(g_cPool.GetSeq(1), -1);
  ::close(master);
}

}  // namespace
