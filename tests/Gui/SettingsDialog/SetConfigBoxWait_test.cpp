// The settings window, opened from the tray as a user does, while the
// access-point box of mode 1 (127.0.0.1, a port of its own) is asked for its
// values by a save: the window is painted and its buttons answer while the
// box is silent (each get waits out its 3 s window), it can be closed
// meanwhile, and the box's values reach the record also after OK has closed
// the window. The figures (first paint, longest stall of the GUI thread) are
// printed; the bounds hold with a wide margin against the box's silence.

#include <QAction>
#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <cstring>

#include "../Accessory/GuiWatch.h"
#include "Base/AccessoryRecords.h"
#include "Com/Accessory/ApBox.h"
#include "Gui/DialogKit/PeerWork.h"
#include "Gui/MainWindow.h"
#include "SettingsDialogFixture.h"
#include "sim/ApBoxSim.h"
#include "support/Wait.h"

using tessaly::sim::ApBoxSim;
using tessaly::test::GuiWatch;
using tessaly::test::kLongWaitMs;
using tessaly::test::SettingsDialogTest;
using tessaly::test::waitUntil;

namespace {

class SetConfigBoxWait : public SettingsDialogTest {
 protected:
  void SetUp() override {
    SettingsDialogTest::SetUp();
    savedAP_ = g_stAPParm;
    savedBoxAddr_ = AP_BoxAddress();
    savedBoxPort_ = AP_BoxPort();
    writeSettings({{"AP/showmenu", 1}, {"AP/boxaddr", "127.0.0.1"}, {"AP/boxport", box_.port()}});
    std::memset(&g_stAPParm, 0, sizeof g_stAPParm);
    std::strcpy(g_stAPParm.SSID, "before");
    GUI_SS = main_ = new DizuDavidComm;
  }
  void TearDown() override {
    // The box and the record stay until the fetch the window asked for has
    // ended on the peers' worker.
    EXPECT_TRUE(peerwork::drain(kLongWaitMs));
    QCoreApplication::processEvents();
    delete main_;
    GUI_SS = nullptr;
    drain();
    g_stAPParm = savedAP_;
    SettingsDialogTest::TearDown();
    AP_SetBoxEndpoint(savedBoxAddr_, savedBoxPort_);
  }
  // The tray's settings entry, in access-point mode 1.
  SetConfigDetail* openFromTray() {
    main_->SetConfigDialog();
    window_ = main_->setConfig;
    if (window_.isNull()) return nullptr;
    EXPECT_EQ(w<QComboBox>("apSettingBox")->currentIndex(), 1);
    return window_.data();
  }
  QPushButton* button(const char* name) { return w<QPushButton>(name); }
  // Gets the box received: one per field asked (7E 03 02 idx 6F).
  int boxGets() const {
    int n = 0;
    for (const ApBoxSim::Bytes& f : box_.frames())
      if (f.size() > 2 && f[2] == 0x02) ++n;
    return n;
  }

  ApBoxSim box_;
  DizuDavidComm* main_ = nullptr;
  tagAPParam savedAP_{};
  QString savedBoxAddr_;
  int savedBoxPort_ = 0;
};

// Apply asks the silent box: the window repaints and the GUI thread runs on
// until the box's window has run out; the record keeps its values.
TEST_F(SetConfigBoxWait, TheWindowIsPaintedAndAnswersWhileTheBoxIsSilent) {
  box_.setMode(ApBoxSim::Mode::Silent);
  SetConfigDetail* win = openFromTray();
  ASSERT_NE(win, nullptr);
  // The first paint's one-off costs (fonts) fall before the save.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(win));
  GuiWatch watch;
  watch.watchPaint(win, peerwork::busy);
  button("applyBtn")->click();
  win->update();
  ASSERT_TRUE(waitUntil([&] { return watch.firstPaintMs() >= 0; }, kLongWaitMs));
  EXPECT_TRUE(watch.paintedWhileWaiting()) << "painted only once the box's window had run out";
  ASSERT_TRUE(waitUntil([this] { return boxGets() == 1; }, kLongWaitMs)) << "the box was never asked";
  ASSERT_TRUE(waitUntil([] { return !peerwork::busy(); }, kLongWaitMs));
  const qint64 answered = watch.elapsedMs();
  std::printf("settings window, silent box: first paint %lld ms, longest GUI stall %lld ms, fetch over after %lld ms\n",
              static_cast<long long>(watch.firstPaintMs()), static_cast<long long>(watch.longestStallMs()),
              static_cast<long long>(answered));
  EXPECT_LT(watch.longestStallMs(), answered / 2);
  QCoreApplication::processEvents();
  EXPECT_STREQ(g_stAPParm.SSID, "before");
  EXPECT_TRUE(win->isVisible());
}

// Every way out while the box is silent: the window goes at once, the fetch
// ends on its own later and its result finds no window.
TEST_F(SetConfigBoxWait, TheWindowClosesWhileTheBoxIsSilent) {
  box_.setMode(ApBoxSim::Mode::Silent);
  struct Case {
    const char* name;
    const char* save;   // the button that starts the fetch
    const char* leave;  // then the button that closes the window, if another
  };
  const Case cases[] = {{"Apply, then Cancel", "applyBtn", "cancelBtn"}, {"OK", "okBtn", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    box_.clearFrames();
    QPointer<SetConfigDetail> win = openFromTray();
    ASSERT_FALSE(win.isNull());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win.data()));
    GuiWatch watch;
    button(c.save)->click();
    if (c.leave != nullptr) {
      ASSERT_TRUE(waitUntil([this] { return boxGets() == 1; }, kLongWaitMs)) << "the box was never asked";
      button(c.leave)->click();
    }
    const qint64 closed = watch.elapsedMs();
    EXPECT_FALSE(win->isVisible());
    EXPECT_EQ(g_gui_nWindowOpened, 0);
    drain();
    EXPECT_TRUE(win.isNull());
    ASSERT_TRUE(waitUntil([this] { return boxGets() == 1; }, kLongWaitMs)) << "the box was never asked";
    EXPECT_TRUE(peerwork::busy()) << "the box's window had run out already";
    std::printf("settings window closed (%s): longest GUI stall %lld ms, closed after %lld ms\n", c.name,
                static_cast<long long>(watch.longestStallMs()), static_cast<long long>(closed));
    // Half of the box's 3 s window for one get.
    EXPECT_LT(watch.longestStallMs(), 1500);
    ASSERT_TRUE(peerwork::drain(kLongWaitMs));
    QCoreApplication::processEvents();
    EXPECT_STREQ(g_stAPParm.SSID, "before");
  }
}

// OK closes the window before the box answers: the record takes the box's
// values all the same, and keeps its own NDEF text.
TEST_F(SetConfigBoxWait, OkTakesTheBoxValuesAfterTheWindowHasGone) {
  std::strcpy(g_stAPParm.ndef, "my-tag");
  QPointer<SetConfigDetail> win = openFromTray();
  ASSERT_FALSE(win.isNull());
  button("okBtn")->click();
  drain();
  ASSERT_TRUE(win.isNull());
  ASSERT_TRUE(peerwork::drain(kLongWaitMs));
  QCoreApplication::processEvents();
  EXPECT_STREQ(g_stAPParm.SSID, "box-net");
  EXPECT_STREQ(g_stAPParm.pwd, "box-pass-24");
  EXPECT_STREQ(g_stAPParm.SSID_5G, "box-net-5g");
  EXPECT_STREQ(g_stAPParm.pwd_5G, "box-pass-5g");
  EXPECT_STREQ(g_stAPParm.ndef, "my-tag");
  EXPECT_STREQ(g_stAPParm.apip, "127.0.0.1");
  EXPECT_EQ(boxGets(), 4);
}

}  // namespace
