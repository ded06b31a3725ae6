// A dialog's phase holds its one-at-a-time flag and the settings it changed,
// and gives each back once, at its end, and only what it took: a request
// while a phase runs is refused, a window takes the phase its opener began,
// a phase whose flag another phase has taken leaves that flag alone, and the
// quit ends every phase still open.

#include "Gui/DialogKit/DialogPhase.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QTest>
#include <thread>

#include "Gui/DialogKit/OneDialogWindow.h"
#include "Gui/GuiGlobals.h"
#include "support/EndingThread.h"
#include "support/GuiTestSupport.h"

namespace {

class DialogPhaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tessaly::test::ensureApplication();
    DialogPhase::endAll();
    g_gui_nWindowOpened = 0;
  }
  void TearDown() override {
    DialogPhase::endAll();
    g_gui_nWindowOpened = 0;
  }
  int limit_ = 4;
};

TEST_F(DialogPhaseTest, ARequestWhileAPhaseRunsIsRefusedUntilItEnds) {
  DialogPhase::Handle first = DialogPhase::begin(g_gui_nWindowOpened);
  ASSERT_TRUE(first);
  EXPECT_EQ(g_gui_nWindowOpened.load(), 1);
  EXPECT_FALSE(DialogPhase::begin(g_gui_nWindowOpened)) << "a second phase beside the first";
  first->end();
  EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
  DialogPhase::Handle second = DialogPhase::begin(g_gui_nWindowOpened);
  EXPECT_TRUE(second);
  // The flag as the tray slot left it: taken by someone outside the phases.
  second->end();
  g_gui_nWindowOpened = 1;
  EXPECT_FALSE(DialogPhase::begin(g_gui_nWindowOpened));
}

// Every way a phase can end gives the flag and the setting back once.
TEST_F(DialogPhaseTest, EveryEndGivesBackOnce) {
  struct Case {
    const char* name;
    void (*finish)(DialogPhase::Handle&);
  };
  const Case cases[] = {
      {"end()", [](DialogPhase::Handle& p) { p->end(); }},
      {"end() twice", [](DialogPhase::Handle& p) { p->end(), p->end(); }},
      {"the last handle goes", [](DialogPhase::Handle& p) { p.reset(); }},
      {"the quit", [](DialogPhase::Handle&) { EXPECT_EQ(DialogPhase::endAll(), 1); }},
      {"the last handle goes on another thread",
       [](DialogPhase::Handle& p) { tessaly::test::runOnItsOwnThread("the other thread", [&p] { p.reset(); }); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    limit_ = 4;
    DialogPhase::Handle phase = DialogPhase::begin(g_gui_nWindowOpened);
    ASSERT_TRUE(phase);
    phase->hold(limit_, 0);
    EXPECT_EQ(limit_, 0);
    c.finish(phase);
    EXPECT_EQ(limit_, 4);
    EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
    EXPECT_EQ(DialogPhase::openCount(), 0);
    EXPECT_EQ(SettingHold::holdsOf(limit_), 0);
  }
}

// A phase that has ended changes nothing more: a hold asked of it (a deferred
// step of a dialog closed before it ran) has no end to give it back.
TEST_F(DialogPhaseTest, AnEndedPhaseHoldsNothing) {
  DialogPhase::Handle phase = DialogPhase::begin(g_gui_nWindowOpened);
  phase->end();
  phase->hold(limit_, 0);
  EXPECT_EQ(limit_, 4);
}

// The flag freed by someone else (a test's reset) and taken by a new phase:
// the old phase's late end leaves the new phase's flag alone, and gives back
// only its own setting.
TEST_F(DialogPhaseTest, ALateEndLeavesAFlagAnotherPhaseHasTaken) {
  DialogPhase::Handle old = DialogPhase::begin(g_gui_nWindowOpened);
  old->hold(limit_, 0);
  g_gui_nWindowOpened = 0;
  DialogPhase::Handle current = DialogPhase::begin(g_gui_nWindowOpened);
  ASSERT_TRUE(current);
  int other = 2;
  current->hold(other, 0);
  old->end();
  EXPECT_EQ(g_gui_nWindowOpened.load(), 1);
  EXPECT_EQ(limit_, 4);
  EXPECT_EQ(other, 0);
  current->end();
  EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
  EXPECT_EQ(other, 2);
}

// Two phases holding one setting (each on its own flag) end in either
// order: the setting is held until both have ended.
TEST_F(DialogPhaseTest, PhasesHoldingOneSettingEndInEitherOrder) {
  for (const bool firstEndsFirst : {true, false}) {
    SCOPED_TRACE(firstEndsFirst);
    DialogPhase::Handle a = DialogPhase::begin(g_gui_nWindowOpened);
    DialogPhase::Handle b = DialogPhase::begin(g_gui_nSetSaveCalWindowOpened);
    a->hold(limit_, 0);
    b->hold(limit_, 0);
    (firstEndsFirst ? a : b)->end();
    EXPECT_EQ(limit_, 0);
    (firstEndsFirst ? b : a)->end();
    EXPECT_EQ(limit_, 4);
    EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
    EXPECT_EQ(g_gui_nSetSaveCalWindowOpened.load(), 0);
  }
}

class Window : public OneDialogWindow<QDialog> {
 public:
  Window() : OneDialogWindow(nullptr) {}
};

// A window takes the phase its opener began (a setting held by the opener's
// phase goes back at the window's close); a window made without an opener
// begins its own. Escape ends the phase through the close.
TEST_F(DialogPhaseTest, AWindowTakesThePhaseItsOpenerBegan) {
  {
    DialogPhase::Handle opened = DialogPhase::begin(g_gui_nWindowOpened);
    opened->hold(limit_, 0);
    Window window;
    EXPECT_EQ(window.phase(), opened);
    opened.reset();
    window.show();
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(limit_, 4);
    EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
    // The next window is made without an opener: a phase of its own.
    Window next;
    EXPECT_NE(next.phase(), window.phase());
    EXPECT_EQ(g_gui_nWindowOpened.load(), 1);
    // Released without a close: its phase ends with it.
  }
  EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
  EXPECT_EQ(DialogPhase::openCount(), 0);
}

}  // namespace
