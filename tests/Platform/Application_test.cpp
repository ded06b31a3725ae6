#include "Platform/Application.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <memory>
#include <thread>

#include "support/EndingThread.h"

namespace p = tessaly::platform;

// Stands in for Qt's private class of the tray icon's window, which only a
// desktop with a tray makes (the whole-binary tray tests meet the real one).
class QSystemTrayIconSys : public QWidget {
  Q_OBJECT
};

namespace {

QApplication& widgetApp() {
  static int argc = 1;
  static char name[] = "test_platform";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
    return new QApplication(argc, argv);
  }();
  return *app;
}

void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    widgetApp();
    service_ = p::createQtApplicationBackend();
  }
  void TearDown() override {
    windows_.clear();
    settle();
  }

  QWidget* window(bool shown) {
    windows_.push_back(std::make_unique<QWidget>());
    QWidget* w = windows_.back().get();
    w->resize(320, 240);
    if (shown) w->show();
    return w;
  }

  std::unique_ptr<p::ApplicationBackend> service_;
  std::vector<std::unique_ptr<QWidget>> windows_;
};

}  // namespace

TEST_F(ApplicationTest, HidingTheApplicationHidesItsWindowsAndShowingBringsBackOnlyThose) {
  QWidget* a = window(true);
  QWidget* b = window(true);
  QWidget* never = window(false);
  service_->hide();
  EXPECT_FALSE(a->isVisible());
  EXPECT_FALSE(b->isVisible());

  service_->show();
  settle();
  EXPECT_TRUE(a->isVisible());
  EXPECT_TRUE(b->isVisible());
  EXPECT_FALSE(never->isVisible()) << "a window that was hidden before stays hidden";
  EXPECT_NE(QApplication::activeWindow(), nullptr) << "the application comes to the front";

  // Showing a shown application only brings it to the front.
  service_->show();
  settle();
  EXPECT_TRUE(a->isVisible());
  EXPECT_TRUE(b->isVisible());
  EXPECT_FALSE(never->isVisible());
}

// Hiding the application leaves the tray icon's window (on X11 embedded in
// the tray: hidden, its slot collapses and the menu cannot be opened) and a
// window never on screen alone; showing it again does not touch them either.
TEST_F(ApplicationTest, HidingTheApplicationLeavesTheTrayIconAndTheUnseenMainWindowAlone) {
  QWidget* dialog = window(true);
  auto tray = std::make_unique<QSystemTrayIconSys>();
  tray->resize(22, 22);
  tray->show();
  QWidget* mainWindow = window(false);
  mainWindow->setAttribute(Qt::WA_DontShowOnScreen);
  mainWindow->showMinimized();
  settle();
  service_->hide();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_TRUE(tray->isVisible());
  EXPECT_TRUE(mainWindow->isVisible());
  service_->show();
  settle();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(tray->isVisible());
  EXPECT_TRUE(mainWindow->windowState() & Qt::WindowMinimized);
}

TEST_F(ApplicationTest, ShowingAWindowShowsItAndMakesItActive) {
  QWidget* a = window(true);
  QWidget* b = window(false);
  settle();
  service_->show(b);
  settle();
  EXPECT_TRUE(b->isVisible());
  EXPECT_EQ(QApplication::activeWindow(), b);

  service_->bringToFront(a);
  settle();
  EXPECT_EQ(QApplication::activeWindow(), a);

  // A window the application hid is not shown again with the application
  // once it was shown by itself.
  service_->hide();
  service_->show(a);
  service_->hide(a);
  service_->show();
  settle();
  EXPECT_TRUE(b->isVisible());
  EXPECT_FALSE(a->isVisible());
}

// The tray-resident main window is shown minimised and never put on screen;
// bringing the application to the front picks only a window shown through
// the service, never that one, and restores nothing.
TEST_F(ApplicationTest, BringingTheApplicationToTheFrontPicksOnlyAWindowItShowed) {
  QWidget* mainWindow = window(false);
  mainWindow->setAttribute(Qt::WA_DontShowOnScreen);
  mainWindow->showMinimized();
  QWidget* minimised = window(false);
  minimised->showMinimized();
  settle();
  QApplication::setActiveWindow(nullptr);
  service_->bringToFront();
  settle();
  EXPECT_EQ(QApplication::activeWindow(), nullptr) << "no window was shown through the service";
  EXPECT_TRUE(mainWindow->windowState() & Qt::WindowMinimized);
  EXPECT_TRUE(minimised->windowState() & Qt::WindowMinimized);

  QWidget* dialog = window(false);
  service_->show(dialog);
  settle();
  EXPECT_EQ(QApplication::activeWindow(), dialog);
  // A window named is raised in the state it has.
  service_->bringToFront(minimised);
  settle();
  EXPECT_TRUE(minimised->windowState() & Qt::WindowMinimized);
  EXPECT_TRUE(mainWindow->windowState() & Qt::WindowMinimized);
}

TEST_F(ApplicationTest, FullScreenCoversTheScreenAndLeavingRestoresTheFormerState) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  struct Case {
    const char* name;
    Qt::WindowStates before;
  };
  for (const Case& c : {Case{"normal", Qt::WindowNoState}, Case{"maximised", Qt::WindowMaximized}}) {
    QWidget* w = window(false);
    w->setWindowState(c.before);
    w->show();
    settle();
    const QRect normalGeometry = w->geometry();
    service_->enterFullScreen(w);
    settle();
    EXPECT_TRUE(w->windowState() & Qt::WindowFullScreen) << c.name;
    EXPECT_EQ(w->geometry(), screen) << c.name;
    // A second entry keeps the state saved at the first.
    service_->enterFullScreen(w);
    service_->exitFullScreen(w);
    settle();
    EXPECT_EQ(w->windowState() & ~Qt::WindowActive, c.before) << c.name;
    if (c.before == Qt::WindowNoState) {
      EXPECT_EQ(w->geometry(), normalGeometry) << c.name;
    }
    EXPECT_TRUE(w->isVisible()) << c.name;
  }
}

TEST_F(ApplicationTest, LeavingFullScreenWithoutEnteringChangesNothing) {
  QWidget* w = window(false);
  w->showMaximized();
  settle();
  const QRect geometry = w->geometry();
  service_->exitFullScreen(w);
  settle();
  EXPECT_TRUE(w->windowState() & Qt::WindowMaximized);
  EXPECT_EQ(w->geometry(), geometry);
}

TEST_F(ApplicationTest, FullScreenWithoutAWindowNamedTakesTheActiveOne) {
  QWidget* a = window(true);
  QWidget* b = window(true);
  service_->bringToFront(b);
  settle();
  ASSERT_EQ(QApplication::activeWindow(), b);
  service_->enterFullScreen();
  settle();
  EXPECT_TRUE(b->windowState() & Qt::WindowFullScreen);
  EXPECT_FALSE(a->windowState() & Qt::WindowFullScreen);
  service_->exitFullScreen();
  settle();
  EXPECT_FALSE(b->windowState() & Qt::WindowFullScreen);
}

TEST_F(ApplicationTest, CallsFromAnotherThreadRunOnTheGuiThread) {
  QWidget* other = window(true);
  QWidget* a = window(true);
  QWidget* goneRaw = window(true);
  tessaly::test::runOnItsOwnThread("the worker", [this, a, goneRaw] {
    service_->hide(a);
    service_->hide(goneRaw);
    service_->enterFullScreen(goneRaw);
  });
  EXPECT_TRUE(a->isVisible()) << "nothing happens off the GUI thread";
  // A window destroyed before the queued call runs is left alone, and the
  // call does not fall back to the whole application.
  windows_.pop_back();
  settle();
  EXPECT_FALSE(a->isVisible());
  EXPECT_TRUE(other->isVisible());
  EXPECT_FALSE(other->windowState() & Qt::WindowFullScreen);
  EXPECT_FALSE(a->windowState() & Qt::WindowFullScreen);
}

#include "Application_test.moc"
