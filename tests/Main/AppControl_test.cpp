/*
 * Exercises the application-wide hide, show and full-screen calls against real widgets on one
 * shared QApplication. The fixture owns the windows a test creates, and its teardown leaves full
 * screen before destroying them, so the mode does not carry over into the next test. Window
 * changes reach the widgets through the event loop, so tests pump events between a call and the
 * checks that depend on it. The last test makes the calls from a second thread and sees their
 * effect only once the GUI thread has pumped.
 */
#include "Com/AppControl.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <memory>
#include <thread>
#include <vector>

#include "support/EndingThread.h"

namespace {

// Reuses a QApplication that already exists, since Qt allows one per process. The arguments are
// static because QApplication keeps references to them for its whole life.
QApplication& widgetApp() {
  static int argc = 1;
  static char name[] = "test_main";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Runs several passes, because handling one event can post others.
void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

class AppControlTest : public ::testing::Test {
 protected:
  void SetUp() override { widgetApp(); }
  void TearDown() override {
    QXAPP_exit_fullscreen();
    windows_.clear();
    settle();
  }

  // The returned pointer is owned by windows_ and stays valid until TearDown clears it.
  QWidget* window(bool shown) {
    windows_.push_back(std::make_unique<QWidget>());
    QWidget* w = windows_.back().get();
    w->resize(320, 240);
    if (shown) {
      w->show();
      settle();
    }
    return w;
  }

  // A failed assertion here returns from this helper only; the calling test carries on.
  static void activate(QWidget* w) {
    QApplication::setActiveWindow(w);
    settle();
    ASSERT_EQ(QApplication::activeWindow(), w);
  }

  std::vector<std::unique_ptr<QWidget>> windows_;
};

TEST_F(AppControlTest, HideThenShowBringsBackOnlyTheWindowsThatWereShown) {
  QWidget* a = window(true);
  QWidget* b = window(true);
  QWidget* never = window(false);
  QXAPP_Hide();
  EXPECT_FALSE(a->isVisible());
  EXPECT_FALSE(b->isVisible());
  QXAPP_Show();
  settle();
  EXPECT_TRUE(a->isVisible());
  EXPECT_TRUE(b->isVisible());
  EXPECT_FALSE(never->isVisible());
}

TEST_F(AppControlTest, ShowWhileShownKeepsTheWindowsAndRaisesOne) {
  QWidget* a = window(true);
  QXAPP_Show();
  settle();
  EXPECT_TRUE(a->isVisible());
  EXPECT_FALSE(a->windowState() & Qt::WindowMinimized);
}

TEST_F(AppControlTest, FullScreenCoversTheActiveWindowAndExitRestoresItsState) {
  QWidget* w = window(true);
  // Maximized first, so that restoring the earlier state can be told apart from falling back to a
  // normal window.
  w->setWindowState(Qt::WindowMaximized);
  settle();
  activate(w);
  QXAPP_enter_fullscreen();
  settle();
  EXPECT_TRUE(w->windowState() & Qt::WindowFullScreen);
  QXAPP_exit_fullscreen();
  settle();
  EXPECT_FALSE(w->windowState() & Qt::WindowFullScreen);
  EXPECT_TRUE(w->windowState() & Qt::WindowMaximized);
}

TEST_F(AppControlTest, FullScreenEnteredBeforeThePageIsShownTakesThePage) {
  // With no active window, entering has nothing to act on yet and must wait for the next window
  // shown.
  QApplication::setActiveWindow(nullptr);
  settle();
  ASSERT_EQ(QApplication::activeWindow(), nullptr);
  QXAPP_enter_fullscreen();
  QWidget* page = window(true);
  EXPECT_TRUE(page->windowState() & Qt::WindowFullScreen);
  // Only the first window shown takes the mode: a box over the page does not.
  QWidget* box = window(true);
  EXPECT_FALSE(box->windowState() & Qt::WindowFullScreen);
  QXAPP_exit_fullscreen();
  settle();
  EXPECT_FALSE(page->windowState() & Qt::WindowFullScreen);
  EXPECT_TRUE(page->isVisible());
}

TEST_F(AppControlTest, ExitWithoutEnterChangesNothing) {
  // A window that is full screen on its own stays so, and a normal one normal.
  QWidget* own = window(false);
  own->showFullScreen();
  QWidget* normal = window(true);
  activate(own);
  QXAPP_exit_fullscreen();
  settle();
  EXPECT_TRUE(own->windowState() & Qt::WindowFullScreen);
  EXPECT_FALSE(normal->windowState() & Qt::WindowFullScreen);
  // Nor does a second exit after a completed enter/exit pair.
  QXAPP_enter_fullscreen();
  settle();
  QXAPP_exit_fullscreen();
  settle();
  // Sets full screen again, so the last check does not depend on the state the pair left behind.
  own->showFullScreen();
  settle();
  QXAPP_exit_fullscreen();
  settle();
  EXPECT_TRUE(own->windowState() & Qt::WindowFullScreen);
}

TEST_F(AppControlTest, CallsFromAnotherThreadAreCarriedOutOnTheGuiThread) {
  QWidget* w = window(true);
  activate(w);
  tessaly::test::runOnItsOwnThread("the other thread", [] {
    QXAPP_enter_fullscreen();
    QXAPP_Hide();
  });
  // Nothing touched the widgets from the other thread.
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(w->windowState() & Qt::WindowFullScreen);
  // The GUI thread first pumps events here, which carries out both calls; the full-screen flag can
  // still be read on the hidden window.
  settle();
  EXPECT_TRUE(w->windowState() & Qt::WindowFullScreen);
  EXPECT_FALSE(w->isVisible());
  tessaly::test::runOnItsOwnThread("the other thread", [] { QXAPP_Show(); });
  settle();
  EXPECT_TRUE(w->isVisible());
}

}  // namespace
