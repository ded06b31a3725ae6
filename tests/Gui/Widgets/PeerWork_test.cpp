// The peers' worker: calls run off the GUI thread in the order they were
// made, results come back on the GUI thread, and a result for a receiver that
// has gone is dropped.

#include "Gui/Widgets/PeerWork.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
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

}  // namespace
