// The USB slot table through the virtual USB backend with simulated IR boards.

#include "Platform/QXUsb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "Base/Runtime.h"
#include "Com/Transport/USBDevice.h"
#include "Base/DebugLog.h"
#include "Platform/Bridge.h"
#include "Platform/Pause.h"
#include "Platform/UsbBackend.h"
#include "Platform/VirtualUsb.h"
#include "sim/BridgeClient.h"
#include "sim/UsbIrBoardSim.h"
#include "support/EndingThread.h"
#include "support/LogLines.h"
#include "support/StallWatch.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

namespace {

using tessaly::platform::UsbDeviceId;
using tessaly::platform::VirtualUsbBackend;
using tessaly::sim::UsbIrBoardSim;

using tessaly::test::waitUntil;

// Each test gets its own app root and a fresh virtual backend, so boards and log lines don't carry
// over. Tests plug boards into the backend and look at the result through the QXUSB calls. Attach
// and removal are waited for with waitUntil, since the table need not have changed yet when plug
// or unplug returns.
class QXUsbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = std::make_unique<VirtualUsbBackend>();
    // The raw pointer is taken before the move, because ownership then passes to installUsbBackend
    // and the unique_ptr is left empty.
    backend_ = backend.get();
    tessaly::platform::installUsbBackend(std::move(backend));
  }
  void TearDown() override {
    // The service is closed while its backend is still installed; only then is the backend taken
    // away.
    QXUSB_Close();
    tessaly::platform::installUsbBackend(nullptr);
  }

  // Unplugging needs both parts: the id names the device to the backend, and the simulator is the
  // board behind it.
  struct Board {
    std::shared_ptr<UsbIrBoardSim> sim;
    UsbDeviceId id;
  };
  // The setup runs before the board is plugged in, so changed ids, endpoints or reply mode are in
  // place by the time the service can see the board.
  Board plug(std::function<void(UsbIrBoardSim&)> setup = nullptr) {
    auto sim = std::make_shared<UsbIrBoardSim>();
    if (setup) setup(*sim);
    return {sim, tessaly::sim::plugIn(*backend_, sim)};
  }
  void unplug(const Board& b) { tessaly::sim::unplug(*backend_, b.id, *b.sim); }
  // Searches by interface id, as the slot a board lands in depends on which ones are free. An
  // empty slot has interface 0, so an id of 0 would find the first empty slot. The result is -1 if
  // no slot holds the id.
  int slotOf(UsbDeviceId id) {
    for (int i = 0; i < QXUSB_MAX_DEVICES; ++i)
      if (QXUSB_slotState(i).interface == id) return i;
    return -1;
  }
  // The file is read afresh on each call, so a later call also sees lines written since.
  std::string log() { return root_.readFile("log/debug_com.txt").toStdString(); }

  tessaly::test::TempAppRoot root_{8};
  // Not owned, and valid only as long as this backend is the installed one. A test that installs
  // another must repoint it, clear it, or leave plug and unplug alone.
  VirtualUsbBackend* backend_ = nullptr;
};

// The boards are plugged in before the service starts, so they must be found by the start itself.
// Slots are filled in the order of plugging: a gets 0 and b gets 1.
TEST_F(QXUsbTest, OpenReportsTheBoardsAlreadyPresent) {
  const Board a = plug();
  const Board b = plug();
  QXUSB_Open();
  ASSERT_TRUE(waitUntil([] { return QXUSB_deviceCount() == 2; }));
  EXPECT_EQ(slotOf(a.id), 0);
  EXPECT_EQ(slotOf(b.id), 1);
  // Entering the table doesn't open a board: the slot has an interface, but no owner and no open
  // state until QXUSB_openDevice.
  const QXUSB_Slot s = QXUSB_slotState(0);
  EXPECT_EQ(s.owner, nullptr);
  EXPECT_FALSE(s.open);
  EXPECT_NE(log().find("[USB_MAC]Install USB monitor OK"), std::string::npos);
  EXPECT_NE(log().find("[USB_MAC]A USB device attached"), std::string::npos);
}

TEST_F(QXUsbTest, OtherInterfacesNeverEnterTheTable) {
  QXUSB_Open();
  plug([](UsbIrBoardSim& s) { s.setEndpointCount(3); });
  plug([](UsbIrBoardSim& s) { s.setIds(0x04D8, 3); });
  plug([](UsbIrBoardSim& s) { s.setIds(0x1234, 2); });
  // The matching board is plugged in last. Finding it in slot 0 with a count of 1 shows that none
  // of the three before it took a slot.
  const Board good = plug();
  ASSERT_TRUE(waitUntil([&] { return slotOf(good.id) >= 0; }));
  EXPECT_EQ(QXUSB_deviceCount(), 1);
  EXPECT_EQ(slotOf(good.id), 0);
}

// The table has slots 0 to 7, so boards[0] to boards[7] fill it and boards[8] finds no room. The
// ninth board stays plugged in, yet it isn't moved into the slot freed later; the next board to be
// attached gets it.
TEST_F(QXUsbTest, NinthBoardIsNotEnteredUntilASlotIsFreed) {
  QXUSB_Open();
  std::vector<Board> boards;
  for (int i = 0; i < 9; ++i) boards.push_back(plug());
  ASSERT_TRUE(waitUntil([&] { return slotOf(boards[7].id) >= 0; }));
  // The ninth attach comes right after the eighth; give it time to be handled.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(QXUSB_deviceCount(), 8);
  EXPECT_EQ(slotOf(boards[8].id), -1);

  unplug(boards[3]);
  // The removal has to be seen before the next board is plugged in, or that attach could still
  // meet a full table and be passed over like the ninth.
  ASSERT_TRUE(waitUntil([] { return QXUSB_deviceCount() == 7; }));
  EXPECT_NE(log().find("[USB_MAC]A USB device terminated"), std::string::npos);
  const Board next = plug();
  ASSERT_TRUE(waitUntil([&] { return slotOf(next.id) >= 0; }));
  EXPECT_EQ(slotOf(next.id), 3);  // the freed slot
  EXPECT_EQ(QXUSB_deviceCount(), 8);
}

// Two cases are told apart by the write: an index outside 0 to 7 gives -1, while a valid but empty
// slot gives 0. A read gives 0 for both and an open gives -1 for both. The closes return nothing,
// so here they only have to come back without harm.
TEST_F(QXUsbTest, ArgumentsOutsideTheTable) {
  QXUSB_Open();
  unsigned char buf[8] = {};
  EXPECT_EQ(QXUSB_readDevice(-1, buf, 8), 0);
  EXPECT_EQ(QXUSB_readDevice(8, buf, 8), 0);
  EXPECT_EQ(QXUSB_writeDevice(-1, buf, 4), -1);
  EXPECT_EQ(QXUSB_writeDevice(8, buf, 4), -1);
  EXPECT_EQ(QXUSB_writeDevice(0, buf, 4), 0);  // no interface in slot 0
  EXPECT_EQ(QXUSB_readDevice(0, buf, 8), 0);
  EXPECT_EQ(QXUSB_openDevice(-1, nullptr), -1);
  EXPECT_EQ(QXUSB_openDevice(8, nullptr), -1);
  EXPECT_EQ(QXUSB_openDevice(0, nullptr), -1);
  QXUSB_closeDevice(-1);
  QXUSB_closeDevice(8);
  QXUSB_closeDevice(0);
}

TEST_F(QXUsbTest, OpenCloseKeepsTheSlotOccupied) {
  const Board b = plug();
  QXUSB_Open();
  ASSERT_TRUE(waitUntil([] { return QXUSB_deviceCount() == 1; }));
  // The owner is only an address to the slot here; opening and closing go through the slot
  // functions directly, not through OpenUSB.
  USBDevice owner;
  EXPECT_EQ(QXUSB_openDevice(0, &owner), 0);
  EXPECT_EQ(QXUSB_slotState(0).owner, &owner);
  EXPECT_TRUE(QXUSB_slotState(0).open);
  EXPECT_TRUE(backend_->isOpen(b.id));

  const unsigned char cmd[4] = {0x16, 0xFF, 0xFF, 0x14};
  EXPECT_EQ(QXUSB_writeDevice(0, cmd, 4), 4);
  unsigned char reply[8] = {};
  EXPECT_EQ(QXUSB_readDevice(0, reply, 8), 8);
  EXPECT_EQ(reply[1], 0x96);

  // Closing clears the owner and closes the interface in the backend but leaves the interface id
  // in the slot. The board therefore still counts as present and can be opened again without being
  // plugged in anew.
  QXUSB_closeDevice(0);
  EXPECT_EQ(QXUSB_slotState(0).owner, nullptr);
  EXPECT_EQ(QXUSB_slotState(0).interface, b.id);
  EXPECT_FALSE(backend_->isOpen(b.id));
  EXPECT_EQ(QXUSB_writeDevice(0, cmd, 4), 0);  // closed: nothing reaches the board
  EXPECT_EQ(QXUSB_readDevice(0, reply, 8), 0);
  EXPECT_EQ(QXUSB_deviceCount(), 1);

  EXPECT_EQ(QXUSB_openDevice(0, &owner), 0);  // and it opens again
  EXPECT_EQ(QXUSB_writeDevice(0, cmd, 4), 4);
  QXUSB_closeDevice(0);
}

TEST_F(QXUsbTest, ReadTimesOutWithNothingRead) {
  plug([](UsbIrBoardSim& s) { s.setReplyMode(UsbIrBoardSim::ReplyMode::Silent); });
  QXUSB_Open();
  ASSERT_TRUE(waitUntil([] { return QXUSB_deviceCount() == 1; }));
  // An occupied slot opens without an owner too; the same call on an empty slot returns -1.
  ASSERT_EQ(QXUSB_openDevice(0, nullptr), 0);
  unsigned char buf[8];
  tessaly::test::StallWatch watch;
  const int start = Pub_GetCurrentTimeClick();
  EXPECT_EQ(QXUSB_readDevice(0, buf, 8, 50), 0);
  const int elapsed = Pub_GetCurrentTimeClick() - start;
  // The read must really wait for its 50 ms; the lower bound allows 5 ms for clock granularity.
  // The upper bound comes from the StallWatch rather than being a bare 1000.
  EXPECT_GE(elapsed, 45);
  EXPECT_LT(elapsed, watch.boundMs(1000));
  QXUSB_closeDevice(0);
}

TEST_F(QXUsbTest, RemovalDuringAReadClosesTheOwnerAndFreesTheSlot) {
  const Board b = plug([](UsbIrBoardSim& s) { s.setReplyMode(UsbIrBoardSim::ReplyMode::Silent); });
  QXUSB_Open();
  ASSERT_TRUE(waitUntil([] { return QXUSB_deviceCount() == 1; }));
  USBDevice owner;
  ASSERT_EQ(owner.OpenUSB("0"), 1);

  // Starts at a value the test doesn't expect from the read, so the 0 checked below must have been
  // stored by the reader thread.
  std::atomic<int> result{-2};
  std::atomic<int> elapsed{0};
  tessaly::test::StallWatch watch;
  // The function handed over unplugs the board, which is what ends this read ahead of its 5000 ms.
  tessaly::test::EndingThread reader("the USB read", [&] { unplug(b); });
  reader.start([&] {
    unsigned char buf[8];
    const int start = Pub_GetCurrentTimeClick();
    result = owner.ReadUSB(buf, 8, 5000);
    elapsed = Pub_GetCurrentTimeClick() - start;
  });
  // Waits until the slot counts one transfer under way. Unplugging earlier could remove the board
  // before the read began, and the case of a removal during a read would not be tested.
  ASSERT_TRUE(waitUntil([] { return QXUSB_slotState(0).busy == 1; }));
  unplug(b);
  reader.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_LT(elapsed.load(), watch.boundMs(4000));  // ended by the removal, not by its time-out
  EXPECT_TRUE(waitUntil([] { return QXUSB_deviceCount() == 0; }));
  // The owner never closes itself here; the removal has to reach it through the slot and mark it
  // closed.
  EXPECT_EQ(owner.IsOpenUSB(), 0);
  EXPECT_EQ(QXUSB_slotState(0).interface, 0u);
  EXPECT_EQ(QXUSB_slotState(0).owner, nullptr);
}

TEST_F(QXUsbTest, StaleOwnerDoesNotCloseTheBoardThatTookItsSlot) {
  const Board first = plug();
  QXUSB_Open();
  ASSERT_TRUE(waitUntil([] { return QXUSB_deviceCount() == 1; }));
  USBDevice stale;
  ASSERT_EQ(QXUSB_openDevice(0, &stale), 0);
  unplug(first);
  // The table must be empty before the second board comes, so that this board takes slot 0, the
  // one the first owner still remembers.
  ASSERT_TRUE(waitUntil([] { return QXUSB_deviceCount() == 0; }));
  const Board second = plug();
  ASSERT_TRUE(waitUntil([] { return QXUSB_deviceCount() == 1; }));
  USBDevice current;
  ASSERT_EQ(current.OpenUSB("0"), 1);
  // With an owner given, the close applies only if that owner holds the slot. Slot 0 now belongs
  // to current, so the call must change nothing, neither the slot's owner nor the open interface.
  QXUSB_closeDevice(0, &stale);
  EXPECT_EQ(QXUSB_slotState(0).owner, &current);
  EXPECT_TRUE(backend_->isOpen(second.id));
}

TEST_F(QXUsbTest, CloseEmptiesTheTableAndOpenStartsAgain) {
  plug();
  QXUSB_Open();
  ASSERT_TRUE(waitUntil([] { return QXUSB_deviceCount() == 1; }));
  USBDevice owner;
  ASSERT_EQ(owner.OpenUSB("0"), 1);
  // The close also closes the owner, though the board stays plugged in. That is why the second
  // QXUSB_Open finds it again without another plug.
  QXUSB_Close();
  EXPECT_EQ(QXUSB_deviceCount(), 0);
  EXPECT_EQ(owner.IsOpenUSB(), 0);
  QXUSB_Open();
  EXPECT_TRUE(waitUntil([] { return QXUSB_deviceCount() == 1; }));
}

// A board that takes no transfer: every write lasts the time-out it is given.
class UntakenWritesBackend : public VirtualUsbBackend {
 public:
  // Sleeping for the given time-out makes the length of a write show which time-out the USB layer
  // passed down. The 0 returned means no byte was taken.
  int bulkWrite(UsbDeviceId, int, const std::uint8_t*, std::size_t, int timeoutMs) override {
    ++calls;
    givenTimeoutMs = timeoutMs;
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return 0;
  }
  // Tells a write that was tried from one dropped before it reached the backend.
  std::atomic<int> calls{0};
  std::atomic<int> givenTimeoutMs{-1};
};

// Lets a test jump ahead in the service's time without sleeping through it.
std::atomic<int> g_clockOffset{0};
// The real clock, moved on by the test.
int movedClock() {
  using namespace std::chrono;
  // The remainder keeps the count below 100000000 ms, about 27 hours, so it fits an int with room
  // for the offset; the full count since the epoch may not.
  return static_cast<int>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() % 100000000) +
         g_clockOffset.load();
}

// A write the board does not take lasts its time-out; at the quit no longer
// than until the last words are due. A drop is told once, by the one that
// decided it: the backend that waited for the board (this one tells none),
// or the USB layer when it does not try the write at all.
TEST_F(QXUsbTest, AtTheQuitAWriteTheBoardDoesNotTakeEndsWhenTheLastWordsAreDue) {
  // Takes the place of the backend from SetUp before the service is opened. Both pointers refer to
  // the new one: backend_ so that plug works, untaken to reach its counter.
  auto backend = std::make_unique<UntakenWritesBackend>();
  UntakenWritesBackend* untaken = backend.get();
  backend_ = backend.get();
  tessaly::platform::installUsbBackend(std::move(backend));
  plug();
  QXUSB_Open();
  ASSERT_TRUE(waitUntil([] { return QXUSB_deviceCount() == 1; }));
  USBDevice owner;
  ASSERT_EQ(QXUSB_openDevice(0, &owner), 0);
  tessaly::setClockForTesting(movedClock);

  struct Case {
    const char* what;
    bool quit;
    int usedOfTheDueMs;  // how much of the last words' time has gone at the write
    int heldMs;          // how long the write lasts
    bool layerDrops;     // the USB layer drops it untried, and logs it
    unsigned char last;  // the request's last byte, its own in the log
  };
  // The second case has the whole of kLastWordsDueMs left, so the write lasts that long. In the
  // third the clock has moved on by the same amount, nothing is left, and the write must return at
  // once.
  const Case cases[] = {
      {"a running board", false, 0, QXUSB_WRITE_TIMEOUT_MS, false, 0x11},
      {"the quit just begun", true, 0, tessaly::platform::kLastWordsDueMs, false, 0x12},
      {"the last words already due", true, tessaly::platform::kLastWordsDueMs, 0, true, 0x13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The order matters: the offset is zeroed, the quit starts at that time, and only then does
    // the clock move on. Moved before the quit began, the clock would leave the full time still to
    // run.
    g_clockOffset = 0;
    if (c.quit) tessaly::platform::stopExchangesForQuit();
    g_clockOffset += c.usedOfTheDueMs;
    const unsigned char stop[4] = {0x15, 0xFF, 0xFF, c.last};
    char droppedLine[80];
    std::snprintf(droppedLine, sizeof droppedLine, "write of 4 byte(s) (15 FF FF %02X) dropped", c.last);
    // Counted before and after the write, so only lines added by this write are judged.
    const int droppedBefore = tessaly::test::timesLogged(root_.readFile("log/debug_com.txt"), droppedLine);
    tessaly::test::StallWatch watch;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QXUSB_writeDevice(0, stop, 4), 0);
    const int took = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    // Ends the quit state so the next case starts its own quit, with its own due time.
    tessaly::platform::allowExchangesAfterQuitForTesting();
    // Measured on the real clock, not the moved one. For the third case the lower bound is -60 and
    // always holds, so there the upper bound does the checking.
    EXPECT_GE(took, c.heldMs - 60);
    EXPECT_LT(took, watch.boundMs(c.heldMs + 200));
    EXPECT_EQ(tessaly::test::timesLogged(root_.readFile("log/debug_com.txt"), droppedLine) - droppedBefore,
              c.layerDrops ? 1 : 0)
        << "a drop told by the USB layer that is not its own, or one of its own untold";
  }
  // Three cases but two calls: the write after the due time never got as far as the backend.
  EXPECT_EQ(untaken->calls.load(), 2) << "a write was tried past the due time";
  tessaly::setClockForTesting(nullptr);
  QXUSB_closeDevice(0);
}

// A board played over the bridge whose simulator reads nothing more: each
// write the quit drops is one line, the bridge's, which waited for the link
// (a last word until the due time, any other write not at all); the USB
// layer above it adds none.
TEST_F(QXUsbTest, AWriteTheQuitDropsOverTheBridgeIsOneLine) {
  const std::string socketPath = root_.path().toStdString() + "/usb.sock";
  tessaly::sim::BridgeServer server(tessaly::platform::BridgeKind::Usb);
  // The server has to listen before the bridged backend is created on the same path, and it
  // accepts the connection after that.
  ASSERT_TRUE(server.listen(socketPath)) << server.lastError();
  // There is no virtual backend in this test, so plug and unplug can't be used; the board is
  // attached through the server instead.
  backend_ = nullptr;
  tessaly::platform::installUsbBackend(tessaly::platform::createBridgedUsbBackend(socketPath));
  ASSERT_TRUE(server.accept(tessaly::test::kWaitMs)) << server.lastError();
  QXUSB_Open();
  ASSERT_TRUE(server.attach(1, QXUSB_VENDOR_ID, QXUSB_PRODUCT_ID));
  ASSERT_TRUE(waitUntil([] { return QXUSB_deviceCount() == 1; }));
  USBDevice owner;
  ASSERT_EQ(QXUSB_openDevice(0, &owner), 0);
  server.stopReading();

  // Under the quit a write that is no last word does not wait: the link
  // fills, and the first write it does not take is dropped at once.
  tessaly::platform::stopExchangesForQuit();
  const unsigned char heartbeat[4] = {0x19, 0x01, 0x02, 0x03};
  // The loop ends at the first write that doesn't return 4, which is the first dropped one. The
  // limit of 100000 keeps the test from running forever if the link never fills.
  int taken = 0;
  while (taken < 100000 && QXUSB_writeDevice(0, heartbeat, 4) == 4) ++taken;
  ASSERT_LT(taken, 100000) << "the link never filled";
  const unsigned char stop[4] = {0x15, 0xFF, 0xFF, 0x14};
  {
    // Marks the write in this block as a last word. It may wait for the full link until the due
    // time, so it is dropped for a different reason than the heartbeat.
    tessaly::platform::LastWordsScope lastWords;
    EXPECT_EQ(QXUSB_writeDevice(0, stop, 4), 0);
  }
  tessaly::platform::allowExchangesAfterQuitForTesting();
  // Flushed first, so that the lines are in the file when it is read and counted.
  FlushDebugFile();
  const QByteArray log = root_.readFile("log/debug_com.txt");
  // One line for each of the two dropped writes; a line added by the USB layer would raise the
  // count.
  EXPECT_EQ(tessaly::test::timesLogged(log, "dropped"), 2) << log.toStdString();
  EXPECT_EQ(tessaly::test::timesLogged(log, "19 01 02 03) dropped: the quit began, and it is no last word"), 1);
  EXPECT_EQ(tessaly::test::timesLogged(log, "15 FF FF 14) dropped: the quit's last words were due"), 1);
  QXUSB_closeDevice(0);
}

// A backend for machines without USB access.
class NoAccessBackend : public tessaly::platform::UsbBackend {
 public:
  // The sink is ignored, so no board is ever reported. The -99 is a value that can be recognised
  // in the log line.
  int start(const tessaly::platform::UsbMatchRule&, tessaly::platform::UsbEventSink&) override { return -99; }
  void stop() override {}
  int open(UsbDeviceId) override { return -1; }
  void close(UsbDeviceId) override {}
  int bulkRead(UsbDeviceId, int, std::uint8_t*, std::size_t, int) override { return -1; }
  int bulkWrite(UsbDeviceId, int, const std::uint8_t*, std::size_t, int) override { return -1; }
  int inputDescriptor(UsbDeviceId) override { return -1; }
};

TEST_F(QXUsbTest, StartFailureIsLoggedAsSuchAndTheServiceRunsOn) {
  tessaly::platform::installUsbBackend(std::make_unique<NoAccessBackend>());
  QXUSB_Open();
  EXPECT_NE(log().find("[USB_MAC]Install USB monitor failed (-99)"), std::string::npos);
  EXPECT_EQ(log().find("[USB_MAC]Install USB monitor OK"), std::string::npos);
  // After the failed start the calls still answer as they do for an empty table, with a count of 0
  // and a read of 0.
  EXPECT_EQ(QXUSB_deviceCount(), 0);
  unsigned char buf[8];
  EXPECT_EQ(QXUSB_readDevice(0, buf, 8), 0);
}

}  // namespace
