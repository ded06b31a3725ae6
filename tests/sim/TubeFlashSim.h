#pragma once
// The firmware side of an IR frame's tube description, on top of the
// simulated flash: packages 96, 97, 98, 100, 102, 103, 104, 112 and 128 with
// their payload byte j at report byte 4 + j both ways. Writes (02 F0 pkg) are
// acknowledged (02 F1 pkg 00 00) and kept: several groups under 98 (by group
// number, byte 0), 100 and 104 (by package number, byte 1); one package of
// every other number. A read (02 F2 pkg) answers the next group of that
// number in turn, the first again after the last; one read of 98 streams
// every group, one report each. Other flash reports go to the SimulatedFlash.
//
// The decoders below read the stored packages by the layouts of the tube
// description, independently of the host's writers, so tests can hold the
// written bytes against the design field by field.
//
// Faults: silence, the old protocol, a foreign report before every answer,
// receiver numbers outside the frame.
//
// Threads: all members lock one mutex.

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "sim/SimulatedFlash.h"

namespace tessaly::sim {

class TubeFlashFirmware {
 public:
  using Bytes = std::vector<std::uint8_t>;

  TubeFlashFirmware() : flash(SimulatedFlash::Contents::Calibrated, 13) {}

  static bool isTubePackage(int number);

  // One output report; true when answered here or by the flash.
  bool handle(const std::uint8_t* report, std::size_t len, std::vector<Bytes>& replies);

  // Stored groups of a package number, in the order a read hands them out.
  std::vector<Bytes> groups(int number) const;
  void setGroups(int number, std::vector<Bytes> payloads);
  void clear();
  // Package numbers of every accepted tube write and of every tube read
  // request, in order.
  std::vector<int> writes() const;
  std::vector<int> reads() const;

  void setSilent(bool silent);
  void setOldProtocol(bool old);
  void setForeignReports(bool foreign);
  // Streamed receiver records carry this number added to their own.
  void setReceiverNumberShift(int shift);

  // Decoded contents.
  struct Summary {
    int sndX = 0, sndY = 0, rcvX = 0, rcvY = 0, workMode = 0, corner = 0, direction = 0;
  };
  struct Receiver {
    int id = 0;
    float x = 0, y = 0;
    int minSnd = 0, maxSnd = 0;
  };
  struct Section {
    int sndFirst = 0, rcvLow = 0;
  };
  Summary summary() const;
  // maxX, maxY, X pitch, Y pitch, then x and y of the first sender of the
  // bottom, right, top and left side.
  std::vector<float> senderGeometry() const;
  std::vector<Receiver> receivers() const;
  std::vector<int> pcbFirstSenders() const;
  std::vector<Section> sections() const;
  std::vector<float> gains() const;

  SimulatedFlash flash;

 private:
  std::map<int, Bytes> groupsOf(int number) const;  // under mutex_

  mutable std::mutex mutex_;
  std::map<int, std::map<int, Bytes>> stored_;  // number -> group key -> payload
  std::map<int, int> cursor_;
  std::vector<int> writes_;
  std::vector<int> reads_;
  bool silent_ = false;
  bool old_ = false;
  bool foreign_ = false;
  int shift_ = 0;
};

}  // namespace tessaly::sim
