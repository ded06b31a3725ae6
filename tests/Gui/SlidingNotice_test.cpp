/*
 * Drives the notice window through its whole life: ShowMessage places it at the bottom edge of the
 * desktop, the rise ends by starting the rest timer, the rest's seventh tick starts the fade, and
 * the fade ends by hiding it. The fixture builds a new hidden notice for each test and finds its
 * three timers; tests then call the slots behind those timers by name, so positions, tick counts
 * and opacity are exact and need no waiting. A later stage is reached only by stepping through the
 * earlier ones. The title tests measure the labels instead, after the layout has settled.
 */
#include "Gui/Widgets/SlidingNotice.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopWidget>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <memory>

#include "support/GuiTestSupport.h"
#include "support/LangFiles.h"
#include "support/TestLanguage.h"

// Stands outside the namespace below because Q_INIT_RESOURCE declares an external function and
// does not work inside one.
static void initWidgetResources() { Q_INIT_RESOURCE(resources); }

namespace {

// The offscreen platform cannot set a window's opacity and says so on every
// fade step; the widget still keeps the value, which is what the tests read.
QtMessageHandler g_previousHandler = nullptr;
// Drops only messages with this text; the rest go on to the handler that was there before, so
// other Qt warnings stay visible in the test output.
void dropOpacityNotes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains("does not support setting window opacity")) return;
  if (g_previousHandler != nullptr) g_previousHandler(type, context, message);
}
void quietOpacityNotes() {
  // The static runs the installation once per process. A second one would get dropOpacityNotes
  // back as the previous handler, and forwarding a message would then call itself without end.
  static const bool installed = [] {
    g_previousHandler = qInstallMessageHandler(dropOpacityNotes);
    return true;
  }();
  (void)installed;
}

class SlidingNoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tessaly::test::ensureApplication();
    quietOpacityNotes();
    notice_ = std::make_unique<MessageWidget>(nullptr);
    // The timers are found by object name and belong to the notice, so these pointers are valid
    // only as long as notice_ is. A renamed timer gives null and stops the test at the assertion
    // below.
    rise_ = notice_->findChild<QTimer*>("riseTimer");
    rest_ = notice_->findChild<QTimer*>("restTimer");
    fade_ = notice_->findChild<QTimer*>("fadeTimer");
    ASSERT_TRUE(rise_ && rest_ && fade_);
  }

  void step(const char* slot, int times = 1) {
    // The notice lives in the calling thread, so each slot has finished before invokeMethod
    // returns. An unknown slot name only makes it return false, which is not looked at here: the
    // step would then do nothing.
    for (int i = 0; i < times; ++i) QMetaObject::invokeMethod(notice_.get(), slot);
  }

  // Runs the rise step by step, as its timer would; returns the steps taken.
  int riseToRest() {
    int steps = 0;
    // No events are processed between steps, so the real timer adds none of its own and the count
    // is exact. The limit ends the loop if the rise never stops its timer.
    while (rise_->isActive() && steps < 100000) {
      step("SlotWidgetMove");
      ++steps;
    }
    return steps;
  }

  std::unique_ptr<MessageWidget> notice_;
  QTimer* rise_ = nullptr;
  QTimer* rest_ = nullptr;
  QTimer* fade_ = nullptr;
};

TEST_F(SlidingNoticeTest, BuiltHiddenWithItsFixedLook) {
  EXPECT_FALSE(notice_->isVisible());
  EXPECT_EQ(notice_->size(), QSize(250, 130));
  EXPECT_EQ(notice_->minimumSize(), notice_->maximumSize());
  EXPECT_EQ(notice_->windowFlags(),
            Qt::Tool | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(notice_->testAttribute(Qt::WA_DeleteOnClose));
  auto* button = notice_->findChild<QPushButton*>();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->toolTip(), "close");
  EXPECT_EQ(button->height(), 23);

  // Must come before the pictures are loaded: a path that is not registered gives a null pixmap of
  // size 0 by 0.
  initWidgetResources();
  for (const char* name : {":/images/close.png", ":/images/close_hover.png", ":/images/close_pressed.png"}) {
    const QPixmap picture(name);
    EXPECT_EQ(picture.size(), QSize(27, 22)) << name;
  }
  const QImage hover = QPixmap(":/images/close_hover.png").toImage();
  EXPECT_EQ(hover.pixelColor(0, 0), QColor(218, 54, 16));
  EXPECT_EQ(QPixmap(":/images/close.png").toImage().pixelColor(0, 0).alpha(), 0);
}

TEST_F(SlidingNoticeTest, RisesRestsSevenTicksFadesAndHidesWithoutDeletingItself) {
  // Turns null if the notice deletes itself, which would also leave notice_ owning a dead object.
  QPointer<MessageWidget> alive(notice_.get());
  notice_->ShowMessage("Warning", "No module answers");
  EXPECT_EQ(notice_->titleText(), "  Warning");
  EXPECT_EQ(notice_->contentText(), "  No module answers");
  EXPECT_TRUE(notice_->isVisible());
  EXPECT_TRUE(rise_->isActive());
  EXPECT_EQ(rise_->interval(), 5);

  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  const int desktopHeight = QApplication::desktop()->height();
  const QPoint rest(available.width() - 250, available.height() - 130);
  EXPECT_EQ(notice_->restingPosition(), rest);

  step("SlotWidgetMove");
  EXPECT_EQ(notice_->pos(), QPoint(rest.x(), desktopHeight - 1));  // first step: the desktop's last row
  // One pixel a step, counting the one already taken: with a desktop 600 high and a resting y of
  // 470, the steps go from 599 to 470, which is 130.
  const int steps = 1 + riseToRest();
  EXPECT_EQ(steps, desktopHeight - rest.y());
  EXPECT_EQ(notice_->pos(), rest);
  EXPECT_TRUE(rest_->isActive());
  EXPECT_EQ(rest_->interval(), 1000);

  step("SlotWidgetStay", 6);
  EXPECT_TRUE(rest_->isActive());
  EXPECT_FALSE(fade_->isActive());
  step("SlotWidgetStay");
  EXPECT_FALSE(rest_->isActive());
  EXPECT_TRUE(fade_->isActive());
  EXPECT_EQ(fade_->interval(), 20);

  // Each step takes 0.01 off the opacity, so 99 leave 0.01 and the hundredth hides the notice. The
  // window's own value gets a wider tolerance because QWidget stores opacity in 255ths.
  step("SlotWidgetClose", 99);
  EXPECT_TRUE(notice_->isVisible());
  EXPECT_NEAR(notice_->currentOpacity(), 0.01, 0.001);
  EXPECT_NEAR(notice_->windowOpacity(), 0.01, 0.005);
  step("SlotWidgetClose");
  EXPECT_FALSE(notice_->isVisible());
  EXPECT_FALSE(fade_->isActive());
  // A deleteLater would still be waiting in the queue; sending it now makes the check below
  // meaningful.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(alive.isNull());
}

TEST_F(SlidingNoticeTest, ShowingAgainWhileFadingStartsOverAtFullOpacity) {
  notice_->ShowMessage("a", "b");
  riseToRest();
  step("SlotWidgetStay", 7);
  step("SlotWidgetClose", 50);
  EXPECT_NEAR(notice_->windowOpacity(), 0.5, 0.01);

  notice_->ShowMessage("c", "d");
  EXPECT_EQ(notice_->titleText(), "  c");
  EXPECT_FLOAT_EQ(notice_->currentOpacity(), 1.0f);
  EXPECT_DOUBLE_EQ(notice_->windowOpacity(), 1.0);
  EXPECT_TRUE(rise_->isActive());
  EXPECT_FALSE(rest_->isActive());
  EXPECT_FALSE(fade_->isActive());
  step("SlotWidgetMove");
  EXPECT_EQ(notice_->y(), QApplication::desktop()->height() - 1);
  // The rest after the new rise lasts seven ticks again.
  riseToRest();
  // Ticks left over from the first rest would start the fade within these six.
  step("SlotWidgetStay", 6);
  EXPECT_FALSE(fade_->isActive());
}

TEST_F(SlidingNoticeTest, CloseButtonHidesAndNothingShowsItAgain) {
  notice_->ShowMessage("t", "m");
  step("SlotWidgetMove", 3);
  auto* button = notice_->findChild<QPushButton*>();
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_FALSE(notice_->isVisible());
  // Takes no step if the close stopped the rise timer. The direct calls after it act like late
  // ticks, and 120 is more than a full fade needs.
  riseToRest();
  step("SlotWidgetStay", 7);
  step("SlotWidgetClose", 120);
  EXPECT_FALSE(notice_->isVisible());
}

TEST_F(SlidingNoticeTest, TimersDriveTheRiseOnTheirOwn) {
  notice_->ShowMessage("t", "m");
  const int start = QApplication::desktop()->height();
  // Runs the event loop, so the real 5 ms timer moves the notice. How many ticks fit in 60 ms
  // varies, hence only bounds are checked.
  QTest::qWait(60);
  EXPECT_LT(notice_->y(), start);
  EXPECT_GT(notice_->y(), notice_->restingPosition().y() - 1);
}

TEST_F(SlidingNoticeTest, EmptyAndLongTexts) {
  notice_->ShowMessage("", "");
  EXPECT_EQ(notice_->titleText(), "  ");
  EXPECT_EQ(notice_->contentText(), "  ");
  notice_->ShowMessage("t", QString("word ").repeated(200));
  QCoreApplication::processEvents();
  EXPECT_EQ(notice_->size(), QSize(250, 130));
  auto labels = notice_->findChildren<QLabel*>();
  bool wraps = false;
  for (QLabel* l : labels) wraps = wraps || l->wordWrap();
  EXPECT_TRUE(wraps);
}

// A title is read whole beside the close button: one that fits keeps the
// bar's bold font, a longer one takes a smaller size of it, one that would
// need a size below the least goes onto a second line (the bar growing to
// hold it), and a shorter one after a long one gets its full size and one
// line back. The title, its bar and the message stay inside the notice.
TEST_F(SlidingNoticeTest, ALongTitleShrinksThenWrapsAndAShortOneKeepsItsSize) {
  QLabel* title = nullptr;
  // The title is told from the message by its lack of word wrap.
  for (QLabel* l : notice_->findChildren<QLabel*>())
    if (!l->wordWrap()) title = l;
  ASSERT_NE(title, nullptr);
  // Taken before any message is shown, as the size the titles are compared with.
  const QFont full = title->font();
  ASSERT_TRUE(full.bold());
  // Shrinking and breaking are separate outcomes: the long single word gets two lines at full
  // size, while the failed calibration title gets both. The order matters too, since the short
  // titles after long ones show that size and line count are reset.
  const struct {
    const char* title;
    bool shrinks;
    int lines;
  } cases[] = {
      {"Tessaly", false, 1},
      {"Клиентское приложение", true, 1},
      {"Client-Anwendung", false, 1},
      {"Kalibrierung der Tafel fehlgeschlagen", true, 2},
      {"OK", false, 1},
      // One word wider than the room in the least size: broken inside.
      {"Schnelltastenleistenkalibrierung", false, 2},
      {"Tessaly", false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    notice_->ShowMessage(QString::fromUtf8(c.title), "text");
    QCoreApplication::processEvents();
    EXPECT_EQ(notice_->titleText(), "  " + QString::fromUtf8(c.title));
    EXPECT_TRUE(title->font().bold());
    EXPECT_GE(title->font().pointSizeF(), MessageTitle::kLeastPoints);
    EXPECT_EQ(title->font().pointSizeF() < full.pointSizeF(), c.shrinks) << title->font().pointSizeF();
    EXPECT_EQ(title->text().count('\n') + 1, c.lines) << title->text().toStdString();
    // Compared without white space, so the indent and the line breaks do not count but a lost
    // letter or an added hyphen would.
    EXPECT_EQ(QString(title->text()).remove(QRegularExpression("\\s")).toStdString(),
              QString::fromUtf8(c.title).remove(QRegularExpression("\\s")).toStdString());
    EXPECT_LE(title->sizeHint().width(), title->width());
    EXPECT_LE(title->sizeHint().height(), title->height());
    for (QLabel* label : notice_->findChildren<QLabel*>()) {
      // Labels may sit inside other widgets, so their corner is mapped to the notice's coordinates
      // before the comparison.
      const QRect inNotice(label->mapTo(notice_.get(), QPoint(0, 0)), label->size());
      EXPECT_TRUE(notice_->rect().contains(inNotice)) << label->text().toStdString();
    }
  }
}

// The titles the service puts on its notices, in every language: whole, in
// no smaller type than the least.
TEST_F(SlidingNoticeTest, TheServicesTitlesShowWholeInEveryLanguage) {
  QLabel* title = nullptr;
  for (QLabel* l : notice_->findChildren<QLabel*>())
    if (!l->wordWrap()) title = l;
  ASSERT_NE(title, nullptr);
  for (const char* language : tessaly::test::kLanguageCodes) {
    for (const int id : {860, 900}) {
      SCOPED_TRACE(std::string(language) + " " + std::to_string(id));
      notice_->ShowMessage(tessaly::test::shippedColumns().value(id).value(language), "text");
      // Lets pending layout work finish, so that the widths and heights read below belong to this
      // title and not the one before.
      QCoreApplication::processEvents();
      EXPECT_GE(title->font().pointSizeF(), MessageTitle::kLeastPoints);
      EXPECT_LE(title->sizeHint().width(), title->width()) << title->text().toStdString();
      EXPECT_LE(title->sizeHint().height(), title->height()) << title->text().toStdString();
    }
  }
}

}  // namespace
