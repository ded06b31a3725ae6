#pragma once
// The firmware side of the HID flash package protocol: numbered packages of
// 60 bytes, written with 02 F0 (acknowledged 02 F1 pkg 00 00) and read with
// 02 F2 (answered 02 F3 pkg 00 xx + package bytes 0..58). A simulated board
// hands every output report to handle(); flash-class reports are answered
// here, everything else is left to the board.
//
// Threads: all members lock one mutex, so a test may inspect or change the
// contents while the board's output path runs on another thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <mutex>
#include <vector>

namespace tessaly::sim {

class SimulatedFlash {
 public:
  static constexpr std::size_t kPackageSize = 60;

  enum class Contents {
    Erased,        // every package reads FF (no "TSLHID" marker)
    Uncalibrated,  // configured board, calibration packages 64..66 all zero
    Calibrated,    // configured board with a stored calibration (see below)
  };

  explicit SimulatedFlash(Contents contents = Contents::Calibrated, int boardType = 13);

  // Replaces every package by the chosen defaults for a board type.
  void reset(Contents contents, int boardType);

  // One output report from the host. True when it was a flash-class report
  // (02 F0 or 02 F2); the answers to queue as input reports go to replies
  // (each as long as the request, 64 bytes at most).
  bool handle(const std::uint8_t* report, std::size_t len,
              std::vector<std::vector<std::uint8_t>>& replies);

  // A package's 60 bytes; an unwritten package reads FF. setPackage pads a
  // shorter payload with zero bytes and ignores bytes beyond 60.
  void setPackage(int number, std::vector<std::uint8_t> bytes);
  std::vector<std::uint8_t> package(int number) const;
  void erasePackage(int number);

  // Write acknowledgements carry 01 in byte 4 (refused) instead of 00.
  void setRefuseWrites(bool refuse);
  // Writes of these packages only are refused (empty: none).
  void setRefusedPackages(std::vector<int> numbers);
  // A board that keeps its flash closed outside a write transaction: a
  // package write is refused unless the board is in configuration mode (work
  // mode 1) and the begin marker 'Q' was accepted since it entered that mode
  // (and no end marker 'P' since); markers are refused outside configuration
  // mode. Off by default (the writers' unit tests write single packages).
  void setRequireTransaction(bool require);
  // Packages the board takes at once outside a transaction, as commands it
  // applies without storing them (accepted and logged, the package kept).
  void setLivePackages(std::vector<int> numbers);
  // The board's work mode, as the host set it (02 04 m).
  void setWorkMode(int mode);
  // Read requests are answered 02 FF ... (a board of the old protocol).
  void setOldProtocol(bool old);
  // Read requests of these packages get no answer at all.
  void setSilentPackages(std::vector<int> numbers);
  // The next `times` read requests of package number get no answer (an
  // answer the board lost, or sent after the host stopped waiting).
  void setSilentReads(int number, int times);

  // Package numbers in the order the host wrote (accepted or not) or read them.
  std::vector<int> writes() const;
  std::vector<int> reads() const;
  // Payload bytes of every accepted write, in order (number, 60 bytes).
  std::vector<std::pair<int, std::vector<std::uint8_t>>> acceptedWrites() const;
  void clearLog();

  // The calibration the flash holds, read back from packages 64..66 as the
  // firmware reads it (17 points), and the save count in byte 0 of 64.
  std::vector<std::pair<int, int>> storedCalibration() const;
  int storedSaveCount() const;
  // The flash starts with this many calibration saves made.
  void setStoredSaveCount(int count);

  // The calibration stored by the Calibrated defaults.
  static constexpr int kDefaultSaveCount = 5;
  static std::vector<std::pair<int, int>> defaultCalibrationPoints();

 private:
  bool refused(int number) const;  // under mutex_

  mutable std::mutex mutex_;
  std::map<int, std::vector<std::uint8_t>> packages_;
  bool refuseWrites_ = false;
  std::vector<int> refusedPackages_;
  bool oldProtocol_ = false;
  std::vector<int> silentPackages_;
  std::map<int, int> silentReadsLeft_;
  bool requireTransaction_ = false;
  std::vector<int> livePackages_;
  int workMode_ = -1;
  bool transactionOpen_ = false;
  std::vector<int> writes_;
  std::vector<int> reads_;
  std::vector<std::pair<int, std::vector<std::uint8_t>>> accepted_;
};

}  // namespace tessaly::sim
