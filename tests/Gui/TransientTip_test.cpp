/*
 * Follows one on-screen tip from construction through its stay and its fade until it is hidden,
 * and checks that hiding does not delete it. The fixture first makes the application and filters
 * the log. The tests then reach the tip's two timers by object name and call its slots by name, so
 * most of the fade is stepped by hand instead of waited for. Opacity falls by 0.01 a step, so a
 * full fade takes 100 steps.
 */
#include "Gui/Widgets/TransientTip.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopWidget>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <memory>

#include "support/GuiTestSupport.h"

namespace {

// The offscreen platform cannot set a window's opacity and says so on every
// fade step; the widget still keeps the value, which is what the tests read.
QtMessageHandler g_previousHandler = nullptr;
void dropOpacityNotes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains("does not support setting window opacity")) return;
  if (g_previousHandler != nullptr) g_previousHandler(type, context, message);
}
void quietOpacityNotes() {
  // The static initialiser runs once per process, however many tests call this. A second install
  // would return dropOpacityNotes itself as the previous handler, and any other message would then
  // recurse without end.
  static const bool installed = [] {
    g_previousHandler = qInstallMessageHandler(dropOpacityNotes);
    return true;
  }();
  (void)installed;
}

class TransientTipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tessaly::test::ensureApplication();
    quietOpacityNotes();
  }

  static QTimer* stayTimer(TipsWidget* tip) { return tip->findChild<QTimer*>("stayTimer"); }
  static QTimer* fadeTimer(TipsWidget* tip) { return tip->findChild<QTimer*>("fadeTimer"); }
  static void fadeSteps(TipsWidget* tip, int n) {
    // The tip lives in the calling thread, so each call runs the slot directly and is finished
    // before the next one starts.
    for (int i = 0; i < n; ++i) QMetaObject::invokeMethod(tip, "SlotTimerCloseOut");
  }
};

TEST_F(TransientTipTest, BuiltHiddenCentredAndTwiceAsWideAsItsText) {
  TipsWidget tip("Screen resolution changed", 3, nullptr);
  EXPECT_FALSE(tip.isVisible());
  EXPECT_EQ(tip.message(), "Screen resolution changed");
  EXPECT_EQ(tip.windowFlags(),
            Qt::Tool | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(tip.testAttribute(Qt::WA_DeleteOnClose));
  auto* label = tip.findChild<QLabel*>("label");
  ASSERT_NE(label, nullptr);
  const int textWidth = QFontMetrics(label->font()).horizontalAdvance(label->text());
  EXPECT_GT(textWidth, 0);
  EXPECT_EQ(tip.width(), textWidth * 2);
  EXPECT_EQ(label->font().pixelSize(), 16);
  QDesktopWidget* desktop = QApplication::desktop();
  EXPECT_EQ(tip.pos(), QPoint((desktop->width() - tip.width()) / 2, (desktop->height() - tip.height()) / 2));
  ASSERT_NE(stayTimer(&tip), nullptr);
  EXPECT_TRUE(stayTimer(&tip)->isActive());
  // The stay is given in seconds and the timer runs in milliseconds: 3 becomes 3000.
  EXPECT_EQ(stayTimer(&tip)->interval(), 3000);
  EXPECT_FALSE(fadeTimer(&tip)->isActive());

  TipsWidget empty("", 1, nullptr);
  EXPECT_EQ(empty.width(), 0);
  EXPECT_TRUE(stayTimer(&empty)->isActive());
}

TEST_F(TransientTipTest, StaysFadesAndHidesWithoutDeletingItself) {
  auto tip = std::make_unique<TipsWidget>("tip", 0, nullptr);
  QPointer<TipsWidget> alive(tip.get());
  tip->show();
  // A stay of 0: the fade begins as soon as the event loop runs.
  QTest::qWait(30);
  EXPECT_FALSE(stayTimer(tip.get())->isActive());
  ASSERT_TRUE(fadeTimer(tip.get())->isActive());
  EXPECT_EQ(fadeTimer(tip.get())->interval(), 20);
  const double before = tip->currentOpacity();  // one or two real steps may have run
  EXPECT_GT(before, 0.9);

  fadeTimer(tip.get())->stop();  // the rest is driven step by step
  // Counts the steps still to go. At 0.98 that is 98, and the 97 run next leave 0.01. Adding 0.5
  // rounds, so a product such as 97.999 is not cut to 97.
  const int left = static_cast<int>(before * 100 + 0.5);
  fadeSteps(tip.get(), left - 1);
  EXPECT_TRUE(tip->isVisible());
  EXPECT_NEAR(tip->windowOpacity(), 0.01, 0.005);
  // Runs again so that the last step has an active timer to stop; otherwise the isActive check
  // below would pass whatever the step did.
  fadeTimer(tip.get())->start(20);
  fadeSteps(tip.get(), 1);
  EXPECT_FALSE(tip->isVisible());
  EXPECT_FALSE(fadeTimer(tip.get())->isActive());
  // Delivers any pending deleteLater, which would otherwise go unnoticed here.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(alive.isNull());
}

TEST_F(TransientTipTest, NewMessageWhileFadingRestartsTheStayButNotTheOpacity) {
  TipsWidget tip("first", 0, nullptr);
  tip.show();
  QMetaObject::invokeMethod(&tip, "SlotTimerStayOut");
  fadeTimer(&tip)->stop();
  // 40 steps from full opacity leave about 0.6.
  fadeSteps(&tip, 40);
  const double opacity = tip.currentOpacity();
  const int width = tip.width();
  const QPoint pos = tip.pos();

  tip.SetMessage("a much longer second message");
  EXPECT_EQ(tip.message(), "a much longer second message");
  EXPECT_TRUE(stayTimer(&tip)->isActive());
  EXPECT_DOUBLE_EQ(tip.currentOpacity(), opacity);
  EXPECT_EQ(tip.width(), width);
  EXPECT_EQ(tip.pos(), pos);
  // 40 and 60 make the full 100 steps. Had SetMessage reset the opacity, about 0.4 would remain
  // and the tip would still be visible.
  fadeSteps(&tip, 60);  // the running fade still ends it
  EXPECT_FALSE(tip.isVisible());
}

TEST_F(TransientTipTest, DeletingTheTipStopsItsTimers) {
  auto* tip = new TipsWidget("x", 3, nullptr);
  // Guarded pointers are taken before the delete, since the tip cannot be asked for its timers
  // afterwards.
  QPointer<QTimer> stay(stayTimer(tip));
  QPointer<QTimer> fade(fadeTimer(tip));
  QMetaObject::invokeMethod(tip, "SlotTimerStayOut");  // fading
  delete tip;
  EXPECT_TRUE(stay.isNull());
  EXPECT_TRUE(fade.isNull());

  // A tip with a parent goes with its parent; a guarded holder sees it.
  auto* parent = new QWidget;
  QPointer<TipsWidget> child(new TipsWidget("y", 3, parent));
  delete parent;
  EXPECT_TRUE(child.isNull());
}

TEST_F(TransientTipTest, NegativeStayFadesAtOnce) {
  TipsWidget tip("z", -5, nullptr);
  EXPECT_TRUE(stayTimer(&tip)->isActive());
  // A negative stay is clamped to 0, not turned into -5000.
  EXPECT_EQ(stayTimer(&tip)->interval(), 0);
  QTest::qWait(10);
  EXPECT_TRUE(fadeTimer(&tip)->isActive());
}

}  // namespace
