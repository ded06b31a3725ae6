// The peers' worker: calls run off the GUI thread in the order they were
// made, results come back on the GUI thread, and a result for a receiver that
// has gone is dropped.

#include "Gui/DialogKit/PeerWork.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <vector>

#include "support/GuiTestSupport.h"
#include "support/Wait.h"

using tessaly::test::waitUntil;

namespace {

TEST(PeerWork, CallsRunInOrderOffTheGuiThreadAndAnswerOnIt) {
  tessaly::test::ensureApplication();
  QObject receiver;
  QThread* gui = QThread::currentThread();
  std::vector<int> ran;  // written by the worker, one call at a time
  std::vector<int> answered;
  std::atomic<bool> offGui{true};
  for (int i = 0; i < 5; ++i) {
    peerwork::call<int>(
        &receiver,
        [&, i] {
          if (QThread::currentThread() == gui) offGui = false;
          ran.push_back(i);
          return i * 10;
        },
        [&, gui](int r) {
          EXPECT_EQ(QThread::currentThread(), gui);
          answered.push_back(r);
        });
  }
  ASSERT_TRUE(peerwork::drain(tessaly::test::kWaitMs));
  EXPECT_FALSE(peerwork::busy());
  ASSERT_TRUE(waitUntil([&] { return answered.size() == 5; }));
  EXPECT_TRUE(offGui.load());
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(answered, (std::vector<int>{0, 10, 20, 30, 40}));
}

TEST(PeerWork, AResultForAReceiverThatWentIsDropped) {
  tessaly::test::ensureApplication();
  auto receiver = std::make_unique<QObject>();
  std::atomic<bool> release{false};
  int delivered = 0;
  peerwork::post(
      receiver.get(), [&] { waitUntil([&] { return release.load(); }); }, [&] { ++delivered; });
  EXPECT_TRUE(peerwork::busy());
  receiver.reset();
  release = true;
  ASSERT_TRUE(peerwork::drain(tessaly::test::kWaitMs));
  // A call queued after it still answers: the dropped one is the only one missing.
  QObject alive;
  peerwork::post(&alive, [] {}, [&] { delivered += 10; });
  ASSERT_TRUE(waitUntil([&] { return delivered != 0; }));
  EXPECT_EQ(delivered, 10);
}

// A call that nothing interrupts (a peer hanging in it) does not hold the
// worker's end: it is abandoned after the quit's wait, and neither its
// result nor that of a call queued behind it is delivered. A later call
// runs on a new worker.
TEST(PeerWork, AHangingCallIsAbandonedAtTheEndAndItsResultDropped) {
  tessaly::test::ensureApplication();
  QObject receiver;
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<bool> entered{false};
  };
  auto gate = std::make_shared<Gate>();
  auto ran = std::make_shared<std::atomic<int>>(0);
  int delivered = 0;
  peerwork::post(
      &receiver,
      [gate] {
        gate->entered = true;
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->opened.wait(lock, [&] { return gate->open; });
      },
      [&] { ++delivered; });
  peerwork::post(&receiver, [ran] { ++*ran; }, [&] { ++delivered; });
  ASSERT_TRUE(waitUntil([&] { return gate->entered.load(); }));
  QElapsedTimer end;
  end.start();
  EXPECT_FALSE(peerwork::shutdown(peerwork::kQuitWaitMs));
  EXPECT_LT(end.elapsed(), 10000);
  {
    std::lock_guard<std::mutex> lock(gate->mutex);
    gate->open = true;
  }
  gate->opened.notify_all();
  QObject alive;
  bool answered = false;
  peerwork::post(&alive, [] {}, [&] { answered = true; });
  ASSERT_TRUE(waitUntil([&] { return answered; }));
  EXPECT_EQ(delivered, 0);
  EXPECT_EQ(ran->load(), 0) << "a call queued behind the abandoned one ran";
}

}  // namespace
