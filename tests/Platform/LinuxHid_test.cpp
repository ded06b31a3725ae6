// The Linux HID backend without real hidraw devices: a sysfs-like tree in a
// temporary folder describes the nodes, and each matching node is a
// pseudo-terminal standing in for /dev/hidrawN, so enumeration, matching,
// the poll loop, input, output (with the report-number byte) and the end of a
// device run through the real code. The hidraw ioctls fail on a terminal, so
// the ids and descriptors come from the sysfs files, as they do for a node
// that cannot be opened.

#include "Platform/LinuxHid.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/HidMatching.h"
#include "Platform/Pause.h"
#include "sim/HeldLine.h"
#include "support/EndingThread.h"
#include "support/LogLines.h"
#include "support/StallWatch.h"
#include "support/TempAppRoot.h"

namespace tessaly::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kVendorFF00 = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
                           0x95, 0x40, 0x09, 0x01, 0x81, 0x02, 0x95, 0x40, 0x09, 0x01, 0x91, 0x02, 0xC0};
const Bytes kVendorFF00Numbered = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x05, 0x75, 0x08,
                                   0x95, 0x3F, 0x09, 0x01, 0x81, 0x02, 0x09, 0x01, 0x91, 0x02, 0xC0};
const Bytes kMouse = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19, 0x01,
                      0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0xC0, 0xC0};

class RecordingSink : public HidEventSink {
 public:
  void hidAttached(HidDeviceId id, const HidDeviceInfo& info) override {
    std::lock_guard<std::mutex> lock(mutex_);
    attached_[id] = info;
    changed_.notify_all();
  }
  void hidInputReport(HidDeviceId id, const std::uint8_t* report, std::size_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    input_[id].insert(input_[id].end(), report, report + length);
    changed_.notify_all();
  }
  void hidRemoved(HidDeviceId id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    removed_.push_back(id);
    changed_.notify_all();
  }

  template <class Pred>
  bool waitFor(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(3), [&] { return pred(); });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<HidDeviceId, HidDeviceInfo> attached_;
  std::map<HidDeviceId, Bytes> input_;
  std::vector<HidDeviceId> removed_;
};

// A pseudo-terminal in raw mode; the backend opens the slave side by path.
struct Pty {
  int master = -1;
  std::string slave;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = ptsname(master);
    termios t{};
    tcgetattr(master, &t);
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
  }
  ~Pty() { closeMaster(); }
  void closeMaster() {
    if (master >= 0) ::close(master);
    master = -1;
  }
  Bytes read(std::size_t n) {
    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      std::uint8_t buf[256];
      const ssize_t k = ::read(master, buf, sizeof buf);
      if (k > 0) got.insert(got.end(), buf, buf + k);
    }
    return got;
  }
};

class LinuxHidTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    QDir(tmp_.path()).mkpath("sys");
    QDir(tmp_.path()).mkpath("dev");
    options_.useUdev = false;
    options_.sysClassDir = (tmp_.path() + "/sys").toStdString();
    options_.devDir = (tmp_.path() + "/dev").toStdString();
  }

  // One node: sysfs files (uevent with HID_ID unless ids is empty) and, when
  // given, a device node that is the pty's slave.
  void addNode(const char* name, const char* ids, const Bytes& descriptor, const Pty* pty) {
    const QString dir = tmp_.path() + "/sys/" + name + "/device";
    QDir().mkpath(dir);
    if (*ids) {
      QFile uevent(dir + "/uevent");
      ASSERT_TRUE(uevent.open(QIODevice::WriteOnly));
      uevent.write(QByteArray("DRIVER=hid-generic\nHID_ID=") + ids + "\nHID_NAME=board\n");
    }
    QFile desc(dir + "/report_descriptor");
    ASSERT_TRUE(desc.open(QIODevice::WriteOnly));
    desc.write(reinterpret_cast<const char*>(descriptor.data()), static_cast<qint64>(descriptor.size()));
    if (pty != nullptr) {
      const std::string link = options_.devDir + "/" + name;
      ASSERT_EQ(symlink(pty->slave.c_str(), link.c_str()), 0);
    }
  }

  void start() {
    if (!backend_) backend_ = createLinuxHidBackend(options_);
    runner_.start([this] {
      backend_->run(rules_, sink_);
      returned_ = true;
    });
  }

  void TearDown() override { runner_.end(); }

  HidDeviceId idOf(const std::string& nodeName) {
    std::lock_guard<std::mutex> lock(sink_.mutex_);
    for (const auto& [id, info] : sink_.attached_) {
      if (info.path == options_.devDir + "/" + nodeName) return id;
    }
    return 0;
  }

  QTemporaryDir tmp_;
  LinuxHidOptions options_;
  std::vector<HidMatchRule> rules_{std::begin(kHidMatchingTable), std::end(kHidMatchingTable)};
  RecordingSink sink_;
  std::unique_ptr<HidBackend> backend_;
  std::atomic<bool> returned_{false};
  tessaly::test::EndingThread runner_{"the backend's run", [this] { backend_->stop(); }};
};

TEST_F(LinuxHidTree, FindsMatchingNodesAndCarriesTheirReports) {
  Pty plain, numbered;
  ASSERT_FALSE(plain.slave.empty());
  ASSERT_FALSE(numbered.slave.empty());
  addNode("hidraw0", "0003:00002B6E:00000100", kVendorFF00, &plain);
  addNode("hidraw1", "0003:00002B6E:00000100", kMouse, nullptr);  // the maker's ids, but a mouse
  addNode("hidraw2", "0003:00001CBE:00000117", kVendorFF00Numbered, &numbered);
  addNode("hidraw3", "", kVendorFF00, nullptr);  // no ids: not usable
  start();

  ASSERT_TRUE(sink_.waitFor([&] { return sink_.attached_.size() == 2; }));
  const HidDeviceId plainId = idOf("hidraw0");
  const HidDeviceId numberedId = idOf("hidraw2");
  ASSERT_NE(plainId, 0u);
  ASSERT_NE(numberedId, 0u);
  EXPECT_NE(plainId, numberedId);
  {
    std::lock_guard<std::mutex> lock(sink_.mutex_);
    const HidDeviceInfo& info = sink_.attached_[numberedId];
    EXPECT_EQ(info.vendorId, 0x1CBE);
    EXPECT_EQ(info.productId, 0x0117);
    EXPECT_EQ(info.usagePage, 0xFF00);
    EXPECT_EQ(info.usage, 1);
    EXPECT_EQ(sink_.attached_[plainId].vendorId, kMakerUsbVendorId);
  }

  const Bytes out = {0xAA, 0xBB, 0xCC};
  EXPECT_EQ(backend_->writeOutputReport(plainId, 1, out.data(), out.size()), -EBADF);  // not open yet
  ASSERT_EQ(backend_->open(plainId), 0);
  ASSERT_EQ(backend_->open(numberedId), 0);

  // Input: the bytes as the device gives them, read by the opener from its
  // own descriptor of the node; the monitor thread reads none of them.
  const int input = backend_->inputDescriptor(plainId);
  ASSERT_GE(input, 0);
  EXPECT_EQ(backend_->inputDescriptor(12345), -1);
  const Bytes in = {0x02, 0x01, 0x7F, 0x00, 0x10};
  ASSERT_EQ(::write(plain.master, in.data(), in.size()), static_cast<ssize_t>(in.size()));
  Bytes got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (got.size() < in.size() && std::chrono::steady_clock::now() < deadline) {
    pollfd p{input, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    std::uint8_t buf[64];
    const ssize_t k = ::read(input, buf, sizeof buf);
    if (k > 0) got.insert(got.end(), buf, buf + k);
  }
  EXPECT_EQ(got, in);
  ::close(input);
  EXPECT_TRUE(sink_.input_.empty()) << "the monitor read a report";

  // Output: report number 0 in front for a device without report ids; the
  // report as it is (its id first) for one with them.
  EXPECT_EQ(backend_->writeOutputReport(plainId, 9, out.data(), out.size()), 0);
  EXPECT_EQ(plain.read(4), (Bytes{0x00, 0xAA, 0xBB, 0xCC}));
  const Bytes withId = {0x05, 0x11, 0x22};
  EXPECT_EQ(backend_->writeOutputReport(numberedId, 9, withId.data(), withId.size()), 0);
  EXPECT_EQ(numbered.read(3), withId);

  backend_->close(plainId);
  EXPECT_EQ(backend_->writeOutputReport(plainId, 1, out.data(), out.size()), -EBADF);
  EXPECT_EQ(backend_->writeOutputReport(12345, 1, out.data(), out.size()), -ENODEV);
  EXPECT_EQ(backend_->open(12345), -ENODEV);

  // The far end goes away: without udev that failure is the removal.
  numbered.closeMaster();
  ASSERT_TRUE(sink_.waitFor([&] { return !sink_.removed_.empty(); }));
  EXPECT_EQ(sink_.removed_, std::vector<HidDeviceId>{numberedId});
  EXPECT_EQ(backend_->writeOutputReport(numberedId, 1, out.data(), out.size()), -ENODEV);

  backend_->stop();
  runner_.join();
  EXPECT_TRUE(returned_);
}

TEST_F(LinuxHidTree, NoSysfsMeansNoDevicesAndRunWaitsForStop) {
  options_.sysClassDir = (tmp_.path() + "/missing").toStdString();
  start();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned_);
  backend_->stop();
  runner_.join();
  EXPECT_TRUE(returned_);
  EXPECT_TRUE(sink_.attached_.empty());
}

TEST_F(LinuxHidTree, StopBeforeRunMakesRunReturnAndTheBackendRunsAgain) {
  backend_ = createLinuxHidBackend(options_);
  backend_->stop();
  backend_->run(rules_, sink_);  // returns at once
  start();  // a fresh run is not affected by the earlier stop
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned_);
}

// With the machine's own udev (whatever it has: here no hidraw devices and no
// udev daemon) the backend starts and stops cleanly.
TEST(LinuxHid, RunsWithTheMachinesUdevAndStops) {
  auto backend = createLinuxHidBackend(LinuxHidOptions{});
  RecordingSink sink;
  const std::vector<HidMatchRule> rules(std::begin(kHidMatchingTable), std::end(kHidMatchingTable));
  std::atomic<bool> returned{false};
  tessaly::test::EndingThread runner("the backend's run", [&] { backend->stop(); });
  runner.start([&] {
    backend->run(rules, sink);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned);
  backend->stop();
  runner.join();
  EXPECT_TRUE(returned);
}

// Every descriptor of the process open on path made blocking: the number of them.
int makeBlocking(const std::string& path) {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  while (dirent* entry = readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    char target[256] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    if (readlink(link.c_str(), target, sizeof target - 1) <= 0 || path != target) continue;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    ++count;
  }
  closedir(dir);
  return count;
}

// A hidraw node's write waits in the kernel until the board takes the
// transfer, whatever O_NONBLOCK says. The node here is made to do the same: a
// pseudo-terminal whose buffer is full, the backend's descriptors of it
// blocking. At the quit such a write is given up when the last words are due,
// and logged; the write itself ends once the board reads again.
TEST_F(LinuxHidTree, AtTheQuitAWriteTheNodeHoldsIsGivenUpWhenTheLastWordsAreDue) {
  tessaly::test::TempAppRoot root{8};
  Pty board;
  ASSERT_FALSE(board.slave.empty());
  addNode("hidraw0", "0003:00002B6E:00000100", kVendorFF00, &board);
  start();
  ASSERT_TRUE(sink_.waitFor([&] { return sink_.attached_.size() == 1; }));
  const HidDeviceId id = idOf("hidraw0");
  ASSERT_EQ(backend_->open(id), 0);
  const int filler = ::open(board.slave.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  ASSERT_TRUE(tessaly::sim::fillAndHoldLine(filler)) << "the line did not fill";
  ASSERT_GT(makeBlocking(board.slave), 0);

  auto drain = [&board, filler] {
    tessaly::sim::releaseLine(filler);
    fcntl(board.master, F_SETFL, fcntl(board.master, F_GETFL) | O_NONBLOCK);
    char buf[4096];
    while (::read(board.master, buf, sizeof buf) > 0) {
    }
  };
  tessaly::platform::stopExchangesForQuit();
  // Should the write not be given up, the board reads at last, so that the
  // test ends (late) rather than hangs.
  std::atomic<bool> returned{false};
  tessaly::test::EndingThread rescue("the rescue", [&] { returned = true; });
  rescue.start([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!returned.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!returned.load()) drain();
  });
  const Bytes noDriver = {0x02, 0x04, 0x02};
  tessaly::test::StallWatch watch;
  const auto t0 = std::chrono::steady_clock::now();
  const int result = backend_->writeOutputReport(id, 0, noDriver.data(), noDriver.size());
  const int took = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  returned = true;
  rescue.join();
  tessaly::platform::allowExchangesAfterQuitForTesting();
  EXPECT_EQ(result, -ECANCELED);
  EXPECT_GE(took, tessaly::platform::kLastWordsDueMs - 60);
  EXPECT_LT(took, watch.boundMs(tessaly::platform::kLastWordsDueMs + 100)) << "the write held the quit";
  const std::string line =
      "[HID]output report of device " + std::to_string(id) + ": write of 3 byte(s) (02 04 02) dropped";
  EXPECT_EQ(tessaly::test::timesLogged(root.readFile("log/debug_com.txt"), line.c_str()), 1);
  drain();
  ::close(filler);
  backend_->close(id);
}

// The USB line watch asks whether an attached board's node can be opened for
// writing: true while the node is there, false once it is gone (the line was
// pulled) and for a device the backend does not know.
TEST_F(LinuxHidTree, AnAttachedNodeIsWritableUntilItIsGone) {
  Pty board;
  ASSERT_FALSE(board.slave.empty());
  addNode("hidraw0", "0003:00002B6E:00000100", kVendorFF00, &board);
  start();
  ASSERT_TRUE(sink_.waitFor([&] { return sink_.attached_.size() == 1; }));
  const HidDeviceId id = idOf("hidraw0");
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(backend_->writable(id));
  EXPECT_FALSE(backend_->writable(id + 1000));
  ASSERT_EQ(unlink((options_.devDir + "/hidraw0").c_str()), 0);
  EXPECT_FALSE(backend_->writable(id));
}

}  // namespace
}  // namespace tessaly::platform
