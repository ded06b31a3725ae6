/*
 * Checks that calls to the Post methods of PUB_SS reach slots on the GUI thread with their
 * arguments intact. The fixture links PUB_SS to a recording receiver by signature text, a test
 * then posts from a worker or from the GUI thread itself, and the slots note what arrived and on
 * which thread. Posts from a worker stay queued until the test runs the event loop, so such a test
 * must wait before it reads the record. A post from the GUI thread is delivered before the call
 * returns.
 */
#include "Pub/PubSignals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/EndingThread.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

using tessaly::test::TempAppRoot;

namespace {

// Records every delivery with the thread it ran on.
class Receiver : public QObject {
  Q_OBJECT

 public:
  // Integer arguments go into ints in slot order, so one vector comparison covers a whole call.
  // The strings and the widget stay empty except for the message and tips slots.
  struct Delivery {
    std::string what;
    std::vector<int> ints;
    QString s1, s2;
    QWidget* widget = nullptr;
    QThread* thread = nullptr;
  };
  // Needs no lock: automatic connections run the slots on the thread the receiver lives in, which
  // is also the one the test reads from.
  std::vector<Delivery> got;

  void add(std::string what, std::vector<int> ints) {
    got.push_back({std::move(what), std::move(ints), {}, {}, nullptr, QThread::currentThread()});
  }

 public slots:
  // Qt looks these slots up by name and parameter types at run time, so renaming one here without
  // its text in connectAll still compiles but makes SetUp fail.
  void BoardConnected(int comNo) { add("BoardConnected", {comNo}); }
  void BoardDisconnectd(int comNo) { add("BoardDisconnectd", {comNo}); }
  void GetCalibratePoint(int t, int x, int y) { add("GetCalibratePoint", {t, x, y}); }
  void GetOriginData(int t, int x, int y) { add("GetOriginData", {t, x, y}); }
  // The struct is flattened behind the two leading integers, giving 14 values in the order that
  // everyPost lists them.
  void GetTestPoint(int comNo, int t, TESTPOINTINFO p) {
    add("GetTestPoint", {comNo, t, p.penID, p.MTPenID, p.OrgX, p.OrgY, p.pixX, p.pixY, p.penType, p.inHotkey,
                         p.parm1, p.parm2, p.parm3, p.parm4});
  }
  void GetTestButton(int comNo, TESTBUTTONINFO b) {
    add("GetTestButton", {comNo, b.buttonNo, b.posFlag, b.offX, b.offY, b.parm1, b.parm2});
  }
  void PenLeftBoard(int comNo) { add("PenLeftBoard", {comNo}); }
  void DoCalibrate(int comNo) { add("DoCalibrate", {comNo}); }
  void QuitCalibrate(int comNo) { add("QuitCalibrate", {comNo}); }
  void RefreshMenu() { add("RefreshMenu", {}); }
  void RefreshIRGui() { add("RefreshIRGui", {}); }
  void RefreshCapGui() { add("RefreshCapGui", {}); }
  void SlotMessageWidget(QString title, QString text) {
    add("SlotMessageWidget", {});
    // add() has just appended this call's entry, so back() is the one to complete.
    got.back().s1 = title;
    got.back().s2 = text;
  }
  void SlotTipsWidget(QString text, int ms, QWidget* parent) {
    add("SlotTipsWidget", {ms});
    got.back().s1 = text;
    got.back().widget = parent;
  }
  void FwStartWritePkg(int package) { add("FwStartWritePkg", {package}); }
  void PcbaPcbOut() { add("PcbaPcbOut", {}); }
  void PcbaSampleEnd() { add("PcbaSampleEnd", {}); }
  void Triggered() { add("Triggered", {}); }

 signals:
  // Stands in for the settings action's triggered(): a signal-to-signal link.
  void triggered();
};

// The connections the main window makes, written as it writes them: by
// signature text, automatic connection.
std::vector<QMetaObject::Connection> connectAll(Receiver& r) {
  // The leading digit is what Qt's macros put before the signature: 1 for SLOT, 2 for SIGNAL.
  std::vector<QMetaObject::Connection> c;
  c.push_back(QObject::connect(&PUB_SS, "2BoardConnected(int)", &r, "1BoardConnected(int)"));
  c.push_back(QObject::connect(&PUB_SS, "2BoardDisconnectd(int)", &r, "1BoardDisconnectd(int)"));
  // Qt normalises the signature, so the uneven blanks don't matter to the lookup.
  c.push_back(QObject::connect(&PUB_SS, "2GetCalibratePoint(int ,int, int)", &r, "1GetCalibratePoint(int ,int, int)"));
  c.push_back(QObject::connect(&PUB_SS, "2GetOriginData(int,int,int)", &r, "1GetOriginData(int,int,int)"));
  c.push_back(QObject::connect(&PUB_SS, "2GetTestPoint(int, int, TESTPOINTINFO)", &r,
                               "1GetTestPoint(int, int, TESTPOINTINFO)"));
  c.push_back(QObject::connect(&PUB_SS, "2GetTestButton(int, TESTBUTTONINFO)", &r, "1GetTestButton(int, TESTBUTTONINFO)"));
  c.push_back(QObject::connect(&PUB_SS, "2PenLeftBoard(int)", &r, "1PenLeftBoard(int)"));
  c.push_back(QObject::connect(&PUB_SS, "2DoCalibrate(int)", &r, "1DoCalibrate(int)"));
  c.push_back(QObject::connect(&PUB_SS, "2QuitCalibrate(int)", &r, "1QuitCalibrate(int)"));
  c.push_back(QObject::connect(&PUB_SS, "2RefreshMenu()", &r, "1RefreshMenu()"));
  c.push_back(QObject::connect(&PUB_SS, "2RefreshIRGui()", &r, "1RefreshIRGui()"));
  c.push_back(QObject::connect(&PUB_SS, "2RefreshCapGui()", &r, "1RefreshCapGui()"));
  c.push_back(QObject::connect(&PUB_SS, "2SignalMessageWidget(QString,QString)", &r, "1SlotMessageWidget(QString,QString)"));
  c.push_back(QObject::connect(&PUB_SS, "2SignalTipsWidget(QString,int,QWidget*)", &r,
                               "1SlotTipsWidget(QString,int,QWidget*)"));
  c.push_back(QObject::connect(&PUB_SS, "2SignalFwStartWritePkg(int)", &r, "1FwStartWritePkg(int)"));
  c.push_back(QObject::connect(&PUB_SS, "2SignalPcbaPcbOut()", &r, "1PcbaPcbOut()"));
  c.push_back(QObject::connect(&PUB_SS, "2SignalPcbaSampleEnd()", &r, "1PcbaSampleEnd()"));
  // Both ends carry a 2, so this link re-emits the receiver's own triggered(), and the next link
  // takes that to the Triggered slot.
  c.push_back(QObject::connect(&PUB_SS, "2SignalTriggered()", &r, "2triggered()"));
  c.push_back(QObject::connect(&r, "2triggered()", &r, "1Triggered()"));
  return c;
}

// One row of the table: what is the slot name the receiver records, and expected holds the
// integers it should record.
struct Post {
  const char* what;
  std::function<void()> post;
  std::vector<int> expected;
};

class PubSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt allows one application object per process, so an existing one is reused.
    if (QCoreApplication::instance() == nullptr) {
      // Static because QCoreApplication keeps a reference to argc and uses argv for as long as it
      // lives.
      static int argc = 1;
      static char name[] = "test_pub";
      static char* argv[] = {name, nullptr};
      app_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    for (const auto& c : connectAll(receiver_)) ASSERT_TRUE(c) << "a connection failed";
  }
  void TearDown() override {
    // The null signal and slot act as wildcards and cut each link from PUB_SS to this receiver.
    // The receiver's link to itself goes when it is destroyed.
    QObject::disconnect(&PUB_SS, nullptr, &receiver_, nullptr);
    receiver_.got.clear();
  }

  // Runs the GUI thread's event loop until n deliveries came (or 5 s passed).
  void waitFor(size_t n) {
    // Using >= ends the wait on a surplus too, which the callers' exact size checks then report.
    tessaly::test::waitUntil([this, n] { return receiver_.got.size() >= n; });
  }

  // Declared before the receiver so that it is destroyed after it.
  std::unique_ptr<QCoreApplication> app_;
  Receiver receiver_;
};

// The row order is both the posting order and the expected arrival order. Neighbouring values
// within a row differ, so swapping two adjacent arguments shows up. The message and tips posts
// carry strings and have their own test.
std::vector<Post> everyPost() {
  const tagTestPointInfo p{1, 2, 30000, 40000, 1919, 1079, 15, 1, -5, 6, 7, 8};
  const tagTestButtonInfo b{12, 2, 333, 444, 0, 9};
  return {
      {"BoardConnected", [] { PUB_SS.PostConnected(601); }, {601}},
      {"BoardDisconnectd", [] { PUB_SS.PostDisonnected(302); }, {302}},
      {"GetCalibratePoint", [] { PUB_SS.PostGetCalibratePoint(3, 65535, 0); }, {3, 65535, 0}},
      {"GetOriginData", [] { PUB_SS.PostGetOriginData(2, 17, -1); }, {2, 17, -1}},
      {"GetTestPoint", [p] { PUB_SS.PostGetTestPoint(605, 8, p); },
       {605, 8, 1, 2, 30000, 40000, 1919, 1079, 15, 1, -5, 6, 7, 8}},
      {"GetTestButton", [b] { PUB_SS.PostGetTestButton(101, b); }, {101, 12, 2, 333, 444, 0, 9}},
      {"PenLeftBoard", [] { PUB_SS.PostPenLeftBoard(4); }, {4}},
      {"DoCalibrate", [] { PUB_SS.PostDoCalibrate(5); }, {5}},
      {"QuitCalibrate", [] { PUB_SS.PostQuitCalibrate(6); }, {6}},
      {"RefreshMenu", [] { PUB_SS.PostRefreshMenu(); }, {}},
      {"RefreshIRGui", [] { PUB_SS.PostRefreshIRGui(); }, {}},
      {"RefreshCapGui", [] { PUB_SS.PostRefreshCapGui(); }, {}},
      {"FwStartWritePkg", [] { PUB_SS.PostFwStartWritePkg(77); }, {77}},
      {"PcbaPcbOut", [] { PUB_SS.PostPcbaPcbOut(); }, {}},
      {"PcbaSampleEnd", [] { PUB_SS.PostPcbaSampleEnd(); }, {}},
      {"Triggered", [] { PUB_SS.PostTriggeredToSetconfigAction(); }, {}},
  };
}

}  // namespace

TEST_F(PubSignals, PostsFromAWorkerArriveQueuedOnTheGuiThreadInOrderWithTheirArguments) {
  const std::vector<Post> posts = everyPost();
  tessaly::test::runOnItsOwnThread("the worker", [&] {
    for (const Post& p : posts) p.post();
  });
  // Nothing ran on the worker: every delivery waits for the GUI thread's loop.
  EXPECT_TRUE(receiver_.got.empty());

  waitFor(posts.size());
  // Must stop the test on a mismatch, since the loop below indexes both vectors with the same i.
  ASSERT_EQ(receiver_.got.size(), posts.size());
  for (size_t i = 0; i < posts.size(); ++i) {
    SCOPED_TRACE(posts[i].what);
    EXPECT_EQ(receiver_.got[i].what, posts[i].what);
    EXPECT_EQ(receiver_.got[i].ints, posts[i].expected);
    // The application's thread is the one that ran SetUp or created the reused object, not the
    // worker.
    EXPECT_EQ(receiver_.got[i].thread, QCoreApplication::instance()->thread());
  }
}

TEST_F(PubSignals, TextsTravelAsCopiesOfTheCallersStrings) {
  QWidget* const parent = reinterpret_cast<QWidget*>(uintptr_t{0x1000});  // carried, never used
  tessaly::test::runOnItsOwnThread("the worker", [parent] {
    auto title = std::make_unique<QString>(QStringLiteral("Board"));
    // fromUtf8 builds its text on the heap, unlike the literal above, so this string's buffer
    // really depends on someone still holding a copy. The two escaped bytes are one non-ASCII
    // letter.
    auto text = std::make_unique<QString>(QString::fromUtf8("verbunden \xc3\xa4"));
    PUB_SS.PostMessageWidget(*title, *text);
    PUB_SS.PostTipsWidget(*text, 1500, parent);
    // The caller's strings are gone before the GUI thread delivers.
    title.reset();
    text.reset();
  });
  waitFor(2);
  ASSERT_EQ(receiver_.got.size(), 2u);
  EXPECT_EQ(receiver_.got[0].what, "SlotMessageWidget");
  EXPECT_EQ(receiver_.got[0].s1, QStringLiteral("Board"));
  EXPECT_EQ(receiver_.got[0].s2, QString::fromUtf8("verbunden \xc3\xa4"));
  EXPECT_EQ(receiver_.got[1].what, "SlotTipsWidget");
  EXPECT_EQ(receiver_.got[1].s1, QString::fromUtf8("verbunden \xc3\xa4"));
  EXPECT_EQ(receiver_.got[1].ints, std::vector<int>{1500});
  EXPECT_EQ(receiver_.got[1].widget, parent);
}

TEST_F(PubSignals, SettingsActionRequestIsLogged) {
  TempAppRoot root(3);
  // Posted from the receiver's own thread, so both signal links run directly and no waitFor is
  // needed before the checks.
  PUB_SS.PostTriggeredToSetconfigAction();
  EXPECT_TRUE(root.readFile("log/debug_gui.txt").contains("in the PostTriggeredToSetconfigAction."));
  // Two chained links still have to give a single delivery.
  ASSERT_EQ(receiver_.got.size(), 1u);
  EXPECT_EQ(receiver_.got[0].what, "Triggered");
}

#include "PubSignals_test.moc"
