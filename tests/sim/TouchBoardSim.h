#pragma once
// A simulated touch-protocol board on HID, either generation, from the
// firmware's side. It answers, byte for byte:
//
//   04 01 00            ->  04 01 00 00 T 00
//   02 01 00            ->  02 01 B+1 V0..V7 .. P(16) G(17) A0..A3 C0..C3 S0..S3
//                           (B board type, 0xFF in byte 2 while in the bootloader;
//                            P touch protocol; G byte 17; A/C/S area addresses)
//   02 04 m             ->  02 04 m              (work mode)
//   02 03 00            ->  nothing             (the host's heartbeat answer, recorded)
//   02 F0 / 02 F2 ...   ->  the flash package protocol (SimulatedFlash)
//   standard generation (80 FF cmd):
//     A0 area idx off len ->  the request's 13 bytes, status, data at off
//     EE / EF             ->  the request's 13 bytes, status
//     E0 idx off len data ->  the request's 9 bytes, status
//   first generation (02 cmd 01 00 ..):
//     E3 type idx         ->  02 E3 08 00 00 type idx(2) data(50)   (FF FF: never written)
//     E0 E1 E2 E4 E5 EE   ->  02 cmd 08 00 00
//
// Writes are kept only once committed: EF (standard) or EE (first
// generation). A restart into the bootloader (standard: burn start answered
// with status 1; first generation: E0) calls the restart handler, which the
// test uses to unplug the board and plug it back after a delay.
//
// Reports of its own: standard-module touch reports (01, six slots of 10
// bytes, byte 63 the frame's contact total in its first package) and
// heartbeats 02 03 01.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "sim/SimulatedDevice.h"
#include "sim/SimulatedFlash.h"

namespace tessaly::sim {

class TouchBoardSim : public HidFirmware {
 public:
  static constexpr int kReportLen = 64;
  static constexpr int kStdPkg = 32;
  static constexpr int kFwPkg = 50;

  struct Identity {
    int touchProtocol = 2;  // 1 first generation, 2 standard
    int boardType = 13;
    std::uint8_t byte17 = 1;
    std::uint8_t version[8] = {0x13, 0x05, 0x00, 0x01, 0x20, 0x15, 0x06, 0x01};  // date 2015-06-01
    std::uint8_t appAddr[4] = {0x00, 0x40, 0x00, 0x08};
    std::uint8_t commAddr[4] = {0x00, 0xF0, 0x01, 0x08};
    std::uint8_t privAddr[4] = {0x00, 0xF8, 0x01, 0x08};
  };

  struct Contact {
    int id;        // contact id from 0
    bool present;  // state 7 (touching) or 4 (lifted)
    std::uint16_t x, y;
  };

  TouchBoardSim();
  explicit TouchBoardSim(const Identity& identity);
  ~TouchBoardSim() override;

  platform::HidDeviceInfo info() const override;
  void onOutputReport(std::uint8_t reportId, const Bytes& report) override;

  Identity identity() const;
  void setIdentity(const Identity& identity);
  bool inBootloader() const;
  void setBootloader(bool on);
  SimulatedFlash& packageFlash() { return packageFlash_; }

  // ---- Standard-generation flash (areas by address) ----
  // Whole area contents; a new board has the common area (544 bytes) and
  // the private area (7776 bytes) erased (FF).
  Bytes area(const std::uint8_t addr[4]) const;
  void setArea(const std::uint8_t addr[4], Bytes bytes);
  // Burn start answers in order (then 0): {1} restarts once, {1, 1} asks twice.
  void setBurnStartStatuses(std::vector<int> statuses);
  // E0 of this package index answered with this status (-1: none).
  void setRefusedPackage(int index, int status);
  void setBurnEndStatus(int status);
  // A0 answers for this package index of any area carry this status.
  void setReadStatus(int pkgIndex, int status);

  // ---- First-generation flash ----
  // Package of type 2 (general) or 3 (special); empty: never written.
  Bytes fwPackage(int type, int index) const;
  void setFwPackage(int type, int index, Bytes data50);
  void eraseFwPackage(int type, int index);
  // The application image committed by the last application burn (57-byte
  // packages in index order).
  std::map<int, Bytes> fwAppPackages() const;

  // ---- Behaviour ----
  // Commands (the command byte: 0xA0, 0xE3, ...) that get no answer at all.
  void setSilentCommands(std::set<int> commands);
  // Flash answers cut to their first n bytes (0: whole).
  void setReplyLength(int n);
  // Reads of these package indices (A0 of any area, E3 of any type) get no answer.
  void setSilentReads(std::set<int> indices);
  // Answers nothing at all (a board gone quiet).
  void setSilent(bool silent);
  // A touch report is sent before every flash answer.
  void setTouchBeforeAnswers(bool on);
  // handler is called on its own thread when the board restarts into its
  // bootloader; announced (when given) first, on the writer's thread, once
  // the answer that announced the restart has gone out and before the
  // writer goes on: what must hold from that moment is set there, not on a
  // thread that may be scheduled late.
  void setRestartHandler(std::function<void()> handler, std::function<void()> announced = {});
  // Waits for the restart handlers that have run or are running.
  void joinRestarts();
  // The own heartbeat 02 03 01 every periodMs while in driver mode.
  void setHeartbeat(bool on, int periodMs = 1000);

  // One frame of contacts: ceil(n / 6) reports, the total in the first.
  bool touchFrame(const std::vector<Contact>& contacts);
  // One contact, id 0, touching or lifted. A finger that stays down glides:
  // a far move comes as reports at most 4000 units apart, as a real finger's.
  bool touch(std::uint16_t x, std::uint16_t y, bool down);

  // What the host sent, one entry per output report.
  std::vector<Bytes> received() const;
  void clearReceived();
  int workMode() const;

  // Identity calibration (raw = calibrated units) in both generations' forms.
  static std::vector<std::pair<int, int>> identityCalibration();
  // A configured board of the identity's generation: common record (SubType
  // "20 SP", SN "A0001", 17 points), gains (7, 6, 0, 3 stored), name.
  void storeDefaults();

 private:
  Bytes reply(const Bytes& q);                      // under mutex_
  Bytes stdReply(const Bytes& q);                   // under mutex_
  Bytes fwReply(const Bytes& q);                    // under mutex_
  Bytes* areaOf(const std::uint8_t* addr);          // under mutex_
  Bytes makeTouchReport(const Contact* c, int n, int total) const;
  void restartLater();                              // under mutex_; begins after the answer
  void heartbeatBody();

  mutable std::mutex mutex_;
  Identity id_;
  bool bootloader_ = false;
  SimulatedFlash packageFlash_;
  std::map<std::uint32_t, Bytes> areas_;
  // Standard burn in progress.
  bool burning_ = false;
  std::uint32_t burnAddr_ = 0;
  std::map<int, Bytes> pending_;
  std::vector<int> burnStartStatuses_;
  int refusedPackage_ = -1, refusedStatus_ = 0, burnEndStatus_ = 0;
  std::map<int, int> readStatus_;
  // First-generation flash and its upgrade in progress.
  std::map<int, Bytes> general_, special_, app_;
  int upgradeType_ = 0;
  std::map<int, std::map<int, Bytes>> fwPending_;  // by type, then package
  std::set<int> silentCommands_;
  bool silent_ = false;
  bool touchBefore_ = false;
  int replyLength_ = 0;
  std::set<int> silentReads_;
  std::function<void()> restartHandler_;
  std::function<void()> restartAnnounced_;
  bool restartDue_ = false;  // the request being answered restarts the board
  std::vector<Bytes> received_;
  int workMode_ = -1;
  std::vector<std::thread> workers_;
  bool fingerDown_ = false;
  int fingerX_ = 0, fingerY_ = 0;

  std::condition_variable wake_;
  bool heartbeatOn_ = false;
  int heartbeatPeriodMs_ = 1000;
  bool stopping_ = false;
  std::thread heartbeat_;
};

}  // namespace tessaly::sim
