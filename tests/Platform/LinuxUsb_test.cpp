#include "Platform/LinuxUsb.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <chrono>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "Platform/LinuxUsbBulkIn.h"
#include "support/CiSkip.h"
#include "support/LogLines.h"
#include "support/TempAppRoot.h"
#include "support/ThreadWakes.h"

namespace {

using tessaly::platform::UsbDeviceId;
using tessaly::platform::UsbDeviceInfo;
using tessaly::platform::UsbMatchRule;
using namespace tessaly::platform::linuxusb;

const UsbMatchRule kRule{0x04D8, 2, 1, 0, 2};

constexpr std::uint8_t kBulk = 0x02;
constexpr std::uint8_t kInterrupt = 0x03;

InterfaceDescription board() {
  InterfaceDescription d;
  d.vendorId = 0x04D8;
  d.productId = 2;
  d.configurationValue = 1;
  d.interfaceNumber = 0;
  d.endpoints = {{0x81, kBulk, 64}, {0x02, kBulk, 64}};
  return d;
}

TEST(LinuxUsbMatching, InterfaceTable) {
  struct Case {
    const char* name;
    void (*change)(InterfaceDescription&);
    InterfaceMatch expected;
  };
  const Case cases[] = {
      {"the boards' interface", [](InterfaceDescription&) {}, InterfaceMatch::Match},
      {"other vendor", [](InterfaceDescription& d) { d.vendorId = 0x04D9; }, InterfaceMatch::NoMatch},
      {"other product", [](InterfaceDescription& d) { d.productId = 3; }, InterfaceMatch::NoMatch},
      {"other configuration", [](InterfaceDescription& d) { d.configurationValue = 2; }, InterfaceMatch::NoMatch},
      {"other interface", [](InterfaceDescription& d) { d.interfaceNumber = 1; }, InterfaceMatch::NoMatch},
      {"three endpoints",
       [](InterfaceDescription& d) { d.endpoints.push_back({0x83, kInterrupt, 8}); },
       InterfaceMatch::WrongEndpointCount},
      {"one endpoint", [](InterfaceDescription& d) { d.endpoints.pop_back(); }, InterfaceMatch::WrongEndpointCount},
      {"no endpoint", [](InterfaceDescription& d) { d.endpoints.clear(); }, InterfaceMatch::WrongEndpointCount},
      {"other interface with three endpoints",
       [](InterfaceDescription& d) {
         d.interfaceNumber = 1;
         d.endpoints.push_back({0x83, kInterrupt, 8});
       },
       InterfaceMatch::NoMatch},
  };
  for (const Case& c : cases) {
    InterfaceDescription d = board();
    c.change(d);
    EXPECT_EQ(matchUsbInterface(kRule, d), c.expected) << c.name;
  }
}

TEST(LinuxUsbMatching, PipesAreTheFirstBulkEndpointsOfEachDirection) {
  struct Case {
    const char* name;
    std::vector<EndpointDescription> endpoints;
    int readIndex;
    int writeIndex;
  };
  const Case cases[] = {
      {"in, out", {{0x81, kBulk, 64}, {0x02, kBulk, 64}}, 0, 1},
      {"out, in", {{0x01, kBulk, 64}, {0x82, kBulk, 64}}, 1, 0},
      {"interrupt in first", {{0x83, kInterrupt, 8}, {0x81, kBulk, 64}, {0x01, kBulk, 64}}, 1, 2},
      {"two bulk in", {{0x81, kBulk, 64}, {0x82, kBulk, 64}}, 0, -1},
      {"none", {}, -1, -1},
  };
  for (const Case& c : cases) {
    InterfaceDescription d = board();
    d.endpoints = c.endpoints;
    EXPECT_EQ(endpointIndexForPipe(d, 1), c.readIndex) << c.name;
    EXPECT_EQ(endpointIndexForPipe(d, 2), c.writeIndex) << c.name;
    EXPECT_EQ(endpointIndexForPipe(d, 0), -1) << c.name;
    EXPECT_EQ(endpointIndexForPipe(d, 3), -1) << c.name;
  }
}

class CountingSink : public tessaly::platform::UsbEventSink {
 public:
  void usbAttached(UsbDeviceId, const UsbDeviceInfo& info) override {
    ++attached;
    lastVendor = info.vendorId;
  }
  void usbRemoved(UsbDeviceId) override { ++removed; }
  std::atomic<int> attached{0};
  std::atomic<int> removed{0};
  std::atomic<int> lastVendor{0};
};

// This machine may have no USB bus at all (a container): the backend must say
// so and let the service run on; with a bus, it starts and stops cleanly.
TEST(LinuxUsbBackend, StartsOrReportsNoAccessAndStopsCleanly) {
  tessaly::test::TempAppRoot root(8);
  auto backend = tessaly::platform::createLinuxUsbBackend();
  CountingSink sink;
  const int result = backend->start(kRule, sink);
  const std::string log = root.readFile("log/debug_com.txt").toStdString();
  if (result != 0) {
    EXPECT_NE(log.find("[USB_MAC]no USB access"), std::string::npos) << log;
    EXPECT_EQ(sink.attached.load(), 0);
  } else {
    EXPECT_EQ(backend->start(kRule, sink), 0);  // a second start changes nothing
    if (sink.attached.load() > 0) {
      EXPECT_EQ(sink.lastVendor.load(), 0x04D8);
    }
  }
  // Nothing is open: every call on an unknown device fails without harm.
  std::uint8_t buf[8] = {};
  EXPECT_LT(backend->open(12345), 0);
  EXPECT_EQ(backend->bulkRead(12345, 1, buf, sizeof buf, 10), -1);
  EXPECT_EQ(backend->bulkWrite(12345, 2, buf, sizeof buf, 10), -1);
  backend->close(12345);
  backend->stop();
  backend->stop();
  // And it can start again after a stop.
  const int again = backend->start(kRule, sink);
  EXPECT_EQ(again == 0, result == 0);
  backend.reset();
}

// Started, the backend's threads (its event thread and libusb's own) sleep
// in libusb's wait until an event comes: idle, they make no wake-up.
TEST(LinuxUsbBackend, AnIdleBackendMakesNoWakeUp) {
  tessaly::test::TempAppRoot root(8);
  auto backend = tessaly::platform::createLinuxUsbBackend();
  CountingSink sink;
  const std::set<std::string> before = tessaly::test::threadIds();
  if (backend->start(kRule, sink) != 0) GTEST_SKIP() << "no USB access on this machine";
  const std::set<std::string> started = tessaly::test::threadsSince(before);
  EXPECT_FALSE(started.empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // settled in its wait
  const long wakes = tessaly::test::threadWakes(started);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_LE(tessaly::test::threadWakes(started) - wakes, 2);
  const auto stop = std::chrono::steady_clock::now();
  backend->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(2)) << "the stop waited for a turn";
}

// The read pipe's completion, driven as libusb's event handling would drive
// it after a transfer ended (libusb has no loopback device: the transfer is
// filled here and the submission is counted instead of made).
namespace bulkin {

std::atomic<int> g_submits{0};
std::atomic<libusb_transfer*> g_submitted{nullptr};
int g_submitResult = 0;
int countSubmit(libusb_transfer* transfer) {
  ++g_submits;
  g_submitted = transfer;
  return g_submitResult;
}

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

struct Pipe {
  std::mutex mutex;
  BulkInPipe pipe;
  std::unique_ptr<libusb_transfer, void (*)(libusb_transfer*)> transfer{libusb_alloc_transfer(0), libusb_free_transfer};
  std::uint8_t buffer[64] = {};
  Pipe() {
    g_submits = 0;
    g_submitted = nullptr;
    g_submitResult = 0;
    pipe.mutex = &mutex;
    pipe.submit = countSubmit;
    pipe.path = "usb:001:002";
    pipe.readyFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    pipe.reading = true;
    transfer->user_data = &pipe;
    transfer->buffer = buffer;
    transfer->length = sizeof buffer;
  }
  ~Pipe() { ::close(pipe.readyFd); }
  void complete(libusb_transfer_status status, std::initializer_list<std::uint8_t> bytes = {}) {
    transfer->status = status;
    transfer->actual_length = static_cast<int>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), buffer);
    bulkInCompleted(transfer.get());
  }
};

// Every completion that leaves the pipe reading hands the same transfer back
// to libusb: otherwise a board falls silent after its first report.
TEST(LinuxUsbBulkIn, EachCompletionSubmitsTheTransferAgainUntilThePipeEnds) {
  tessaly::test::TempAppRoot root(8);
  struct Case {
    const char* what;
    libusb_transfer_status status;
    bool closing;
    int failuresBefore;
    bool submitted;
  };
  const Case cases[] = {
      {"a report", LIBUSB_TRANSFER_COMPLETED, false, 0, true},
      {"a report after two failures", LIBUSB_TRANSFER_COMPLETED, false, 2, true},
      {"a time-out", LIBUSB_TRANSFER_TIMED_OUT, false, 0, true},
      {"a second error", LIBUSB_TRANSFER_ERROR, false, 1, true},
      {"a third error in a row", LIBUSB_TRANSFER_ERROR, false, 2, false},
      {"a stall", LIBUSB_TRANSFER_STALL, false, 0, true},
      {"a cancellation", LIBUSB_TRANSFER_CANCELLED, false, 0, false},
      {"the device gone", LIBUSB_TRANSFER_NO_DEVICE, false, 0, false},
      {"a report while closing", LIBUSB_TRANSFER_COMPLETED, true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pipe p;
    p.pipe.closing = c.closing;
    p.pipe.failures = c.failuresBefore;
    p.complete(c.status, {0xFF, 0x50, 0x0A});
    EXPECT_EQ(g_submits.load(), c.submitted ? 1 : 0);
    if (c.submitted) {
      EXPECT_EQ(g_submitted.load(), p.transfer.get());
    }
    EXPECT_EQ(p.pipe.reading, c.submitted);
    EXPECT_EQ(readable(p.pipe.readyFd), c.status == LIBUSB_TRANSFER_COMPLETED) << "a reader is told of bytes";
  }
}

// Only failures in a row end the pipe: a completed transfer, with a report
// or empty, starts the count again, so errors spread over a board's life
// never end its pipe; kMaxBulkInFailures in a row, whatever their kind, do.
TEST(LinuxUsbBulkIn, OnlyFailuresInARowEndThePipe) {
  tessaly::test::TempAppRoot root(8);
  constexpr libusb_transfer_status R = LIBUSB_TRANSFER_COMPLETED, E = LIBUSB_TRANSFER_ERROR,
                                   T = LIBUSB_TRANSFER_TIMED_OUT, S = LIBUSB_TRANSFER_STALL;
  struct Case {
    const char* what;
    std::vector<libusb_transfer_status> completions;
    bool emptyReports;  // the completed transfers bring no bytes
    int submitted;      // submissions after them
    bool reading;
  };
  const Case cases[] = {
      {"two errors, a report, two errors", {E, E, R, E, E}, false, 5, true},
      {"two errors, a report, three errors", {E, E, R, E, E, E}, false, 5, false},
      {"errors of every kind between reports", {T, S, R, E, T, R, S, E, R, E}, false, 10, true},
      {"an empty completion between errors", {E, E, R, E, E}, true, 5, true},
      {"three failures of three kinds", {E, T, S}, false, 2, false},
      {"a report, then three errors", {R, E, E, E}, false, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pipe p;
    for (const libusb_transfer_status status : c.completions) {
      if (status == R && !c.emptyReports) {
        p.complete(status, {0xFF, 0x50});
      } else {
        p.complete(status);
      }
    }
    EXPECT_EQ(g_submits.load(), c.submitted);
    EXPECT_EQ(p.pipe.reading, c.reading);
  }
}

// The descriptors an epoll set watches, by the kernel's account of it.
std::set<int> watchedBy(int epoll) {
  std::ifstream in("/proc/self/fdinfo/" + std::to_string(epoll));
  std::set<int> fds;
  for (std::string line; std::getline(in, line);) {
    int fd = -1;
    if (std::sscanf(line.c_str(), "tfd: %d", &fd) == 1) fds.insert(fd);
  }
  return fds;
}

// The reader of an open interface sleeps on one wait set: it holds the
// pipe's descriptor and every descriptor of the interface's libusb context,
// and nothing else, so the reader wakes for bytes waiting and for libusb's
// own events, and sleeps otherwise.
TEST(LinuxUsbBulkIn, TheReadersWaitSetHoldsThePipesDescriptorAndLibusbs) {
  libusb_context* context = nullptr;
  if (libusb_init(&context) != LIBUSB_SUCCESS) TESSALY_SKIP_OUTSIDE_CI("libusb cannot start on this machine");
  Pipe p;
  const int set = openReaderWaitSet(p.pipe.readyFd, context);
  ASSERT_GE(set, 0);
  std::set<int> expected = {p.pipe.readyFd};
  if (const libusb_pollfd** fds = libusb_get_pollfds(context)) {
    for (const libusb_pollfd** fd = fds; *fd != nullptr; ++fd) expected.insert((*fd)->fd);
    libusb_free_pollfds(fds);
  }
  EXPECT_GE(expected.size(), 2u) << "libusb keeps descriptors of its own";
  EXPECT_EQ(watchedBy(set), expected);

  // What libusb had to tell at its start is handled, as the reader does.
  timeval now{0, 0};
  libusb_handle_events_timeout_completed(context, &now, nullptr);
  EXPECT_FALSE(readable(set)) << "nothing to wake for";
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    setBulkInReady(p.pipe, true);
  }
  EXPECT_TRUE(readable(set)) << "bytes waiting wake the reader";
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    setBulkInReady(p.pipe, false);
  }
  EXPECT_FALSE(readable(set));
  libusb_interrupt_event_handler(context);
  EXPECT_TRUE(readable(set)) << "libusb's own event wakes the reader";

  libusb_set_pollfd_notifiers(context, nullptr, nullptr, nullptr);
  ::close(set);
  libusb_exit(context);
}

// A report's bytes wait for the reader with the descriptor set; the pipe
// goes on reading report after report.
TEST(LinuxUsbBulkIn, ReportsWaitInOrderWithTheDescriptorSet) {
  tessaly::test::TempAppRoot root(8);
  Pipe p;
  EXPECT_FALSE(readable(p.pipe.readyFd));
  p.complete(LIBUSB_TRANSFER_COMPLETED, {1, 2, 3});
  p.complete(LIBUSB_TRANSFER_COMPLETED, {});
  p.complete(LIBUSB_TRANSFER_COMPLETED, {4, 5});
  EXPECT_EQ(g_submits.load(), 3);
  EXPECT_EQ(p.pipe.pending, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(readable(p.pipe.readyFd));
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    setBulkInReady(p.pipe, false);
  }
  EXPECT_FALSE(readable(p.pipe.readyFd));
}

// A submission libusb refuses ends the pipe with a line; a closing pipe ends quietly.
TEST(LinuxUsbBulkIn, ARefusedSubmissionEndsThePipeWithALine) {
  tessaly::test::TempAppRoot root(8);
  Pipe p;
  g_submitResult = LIBUSB_ERROR_IO;
  p.complete(LIBUSB_TRANSFER_COMPLETED, {1});
  EXPECT_FALSE(p.pipe.reading);
  EXPECT_EQ(tessaly::test::timesLogged(root.readFile("log/debug_com.txt"), "[USB_MAC]bulk-in of usb:001:002 ended"), 1);
  Pipe closing;
  closing.pipe.closing = true;
  closing.complete(LIBUSB_TRANSFER_CANCELLED);
  EXPECT_FALSE(closing.pipe.reading);
  EXPECT_EQ(tessaly::test::timesLogged(root.readFile("log/debug_com.txt"), "ended"), 1);
}

}  // namespace bulkin

}  // namespace
