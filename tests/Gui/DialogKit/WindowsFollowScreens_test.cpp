// The service's windows on a real X server whose resolution changes under
// them. The platform of this program's application cannot change once made,
// so a second run of this program on the xcb platform (the child test below)
// opens the windows with the follower that start-up installs and the main
// window that hears the screens change; this run switches the server's
// resolution through XRandR and reads every window's place back from the
// server as any other client would. No window manager runs: each window is
// its own frame.

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "Gui/AboutBox.h"
#include "Gui/DialogKit/WindowPlacement.h"
#include "Gui/GuiGlobals.h"
#include "Gui/MainWindow.h"
#include "Platform/ScreenResolution.h"
#include "Pub/Output/ScreenGeometry.h"
#include "WindowsOnScreens.h"
#include "support/ScriptedProcess.h"
#include "support/Wait.h"
#include "support/XObserver.h"
#include "support/XScreen.h"
#include "support/XcbSecondRun.h"
#include "support/Xvfb.h"

// Xlib's macros clash with other headers: it comes last.
#include <X11/Xlib.h>

using tessaly::test::ScriptedProcess;
using tessaly::test::XObserver;
using tessaly::test::Xvfb;

namespace {

// Set for the second run.
constexpr char kChildVariable[] = "TESSALY_TEST_WINDOWS_ON_X";
// Every line of the second run meant for this run starts so (the test
// framework writes to the same output).
constexpr char kReply[] = "xwin ";

// ---------------------------------------------------------------------------
// The second run.

class WindowsOnXChild : public tessaly::test::ServiceWindowsTest {
 protected:
  void SetUp() override {
    if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP() << "runs only when started by the X server test";
    running_ = true;
    ServiceWindowsTest::SetUp();
  }
  void TearDown() override {
    if (!running_) return;
    ServiceWindowsTest::TearDown();
    delete GUI_SS;
    GUI_SS = nullptr;
  }

  static void reply(const std::string& text) {
    std::printf("%s%s\n", kReply, text.c_str());
    std::fflush(stdout);
  }

  bool running_ = false;
};

TEST_F(WindowsOnXChild, OpensTheWindowsForTheXServerTestInASecondRun) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  InstallWindowsFollowScreens(*qApp);
  // The main window hears the screens change and has the geometry
  // recomputed, as in the service.
  GUI_SS = new DizuDavidComm;
  Pub_FreshScreenInfo();
  openWindows();
  // Where each window stands at 1280 x 800 before the changes: the Russian
  // settings window where the report found it, the others spread over the
  // screen, the access point dialog larger than its least size.
  const std::map<std::string, QPoint> places = {
      {"settings window, RUS", {221, 166}}, {"about box", {30, 40}},        {"access point", {100, 50}},
      {"capacitive sensitivity", {700, 100}}, {"message box", {500, 640}},
  };
  std::ostringstream list;
  list << "windows";
  for (auto& [name, window] : windows_) {
    if (name == "access point") window->resize(1000, 700);
    const auto place = places.find(name);
    window->move(place != places.end() ? place->second : QPoint(221, 166));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get())) << name;
    QString id = QString::fromStdString(name);
    id.replace(' ', '_');
    list << ' ' << window->winId() << ' ' << id.toStdString() << ' ' << window->minimumWidth() << ' '
         << window->minimumHeight();
  }
  QCoreApplication::processEvents();
  reply(list.str());

  // "check W H": once the screen has that size and the change has been
  // followed, names each window's controls that are cut.
  for (std::string line; std::getline(std::cin, line);) {
    int width = 0, height = 0;
    if (std::sscanf(line.c_str(), "check %d %d", &width, &height) != 2) continue;
    const bool seen = tessaly::test::waitUntil([&] {
      QCoreApplication::processEvents();
      return QGuiApplication::primaryScreen()->geometry().size() == QSize(width, height);
    });
    // The follower runs queued after the change.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    std::ostringstream out;
    out << "checked" << (seen ? "" : " (the screen's new size never came)");
    for (auto& [name, window] : windows_) {
      if (!screen.contains(window->frameGeometry())) continue;
      const QStringList cut = tessaly::test::CutControls(window.get(), screen);
      if (!cut.isEmpty()) out << "; " << name << ": " << cut.join(", ").toStdString();
    }
    reply(out.str());
  }
}

// The about box of a fresh start, opened at 1280 x 800 while the screen goes
// to 800 x 600 at one moment of the box's life. The moment and the language
// come in the variable: "<moment> <language>".
constexpr char kAboutChildVariable[] = "TESSALY_TEST_ABOUT_ON_X";

// The moments of the box's life at which the screen changes.
enum class Moment { BeforeShow, AtShow, RightAfterShow, AfterMap, WhileShown };
const std::map<std::string, Moment> kMoments = {
    {"before-show", Moment::BeforeShow},        // changed, then opened before this run hears of it
    {"at-show", Moment::AtShow},                // inside the box's own show handling
    {"right-after-show", Moment::RightAfterShow},  // the first turn of the event loop after the show
    {"after-map", Moment::AfterMap},            // once the server shows the box
    {"while-shown", Moment::WhileShown},        // a while after that, as a user would
};

// Runs the moment's change and reports, once it is made and the box is
// shown, the box as "about <id>".
class AboutMoments : public QObject {
 public:
  AboutMoments(Moment moment, QMessageBox* box, tessaly::platform::ScreenResolution& resolution)
      : moment_(moment), box_(box), resolution_(resolution), stdin_(0, QSocketNotifier::Read) {
    box->installEventFilter(this);
    // "ok": where the OK button stands in the box now; the end of the input
    // closes the box.
    connect(&stdin_, &QSocketNotifier::activated, box, [this] {
      std::string line;
      if (!std::getline(std::cin, line)) {
        stdin_.setEnabled(false);
        box_->done(0);
        return;
      }
      const QAbstractButton* ok = box_->buttons().isEmpty() ? nullptr : box_->buttons().first();
      const QRect in = ok != nullptr ? QRect(ok->mapTo(box_, QPoint(0, 0)), ok->size()) : QRect();
      std::printf("%sok %d %d %d %d\n", kReply, in.x(), in.y(), in.width(), in.height());
      std::fflush(stdout);
    });
  }

  void change() {
    changed_ = resolution_.change(800, 600) == tessaly::platform::ResolutionChange::Changed;
  }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Show || shown_) return false;
    shown_ = true;
    if (moment_ == Moment::AtShow) change();
    if (moment_ == Moment::RightAfterShow) QTimer::singleShot(0, this, [this] { change(); });
    QTimer::singleShot(0, this, [this] { waitForMap(); });
    return false;
  }

 private:
  void waitForMap() {
    if (box_->windowHandle() == nullptr || !box_->windowHandle()->isExposed()) {
      QTimer::singleShot(5, this, [this] { waitForMap(); });
      return;
    }
    if (moment_ == Moment::AfterMap) change();
    if (moment_ == Moment::WhileShown) {
      QTimer::singleShot(150, this, [this] {
        change();
        report();
      });
      return;
    }
    report();
  }

  void report() {
    std::printf("%sabout %lu%s\n", kReply, static_cast<unsigned long>(box_->winId()), changed_ ? "" : " unchanged");
    std::fflush(stdout);
  }

  Moment moment_;
  QMessageBox* box_;
  tessaly::platform::ScreenResolution& resolution_;
  QSocketNotifier stdin_;
  bool shown_ = false;
  bool changed_ = false;
};

class AboutOnXChild : public tessaly::test::SettingsDialogTest {
 protected:
  void SetUp() override {
    if (std::getenv(kAboutChildVariable) == nullptr) GTEST_SKIP() << "runs only when started by the X server test";
    running_ = true;
    SettingsDialogTest::SetUp();
  }
  void TearDown() override {
    if (!running_) return;
    delete g_gui_aboutMsgBox;
    g_gui_aboutMsgBox = nullptr;
    delete GUI_SS;
    GUI_SS = nullptr;
    SettingsDialogTest::TearDown();
  }
  bool running_ = false;
};

TEST_F(AboutOnXChild, OpensTheAboutBoxForTheXServerTestInASecondRun) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  std::istringstream words(std::getenv(kAboutChildVariable));
  std::string moment, language;
  words >> moment >> language;
  ASSERT_EQ(kMoments.count(moment), 1u) << moment;
  language_.use(QString::fromStdString(language));
  // As start-up makes them.
  InstallWindowsFollowScreens(*qApp);
  GUI_SS = new DizuDavidComm;
  Pub_FreshScreenInfo();
  g_gui_aboutMsgBox = new QMessageBox();
  auto resolution = tessaly::platform::createXRandrScreenResolution();
  ASSERT_NE(resolution, nullptr);
  AboutMoments moments(kMoments.at(moment), g_gui_aboutMsgBox, *resolution);
  if (kMoments.at(moment) == Moment::BeforeShow) moments.change();
  ShowAboutBox(nullptr);
}

// ---------------------------------------------------------------------------
// This run.

struct Shown {
  unsigned long id;
  std::string name;
  QSize least;
};

// The window's rectangle on the root window as the server has it.
QRect placeOf(Display* d, unsigned long id) {
  XWindowAttributes attrs{};
  if (XGetWindowAttributes(d, id, &attrs) == 0) return {};
  int x = 0, y = 0;
  Window under = 0;
  if (!XTranslateCoordinates(d, id, DefaultRootWindow(d), 0, 0, &x, &y, &under)) return {};
  return QRect(x, y, attrs.width, attrs.height);
}

// Where a window at `before` belongs on a screen of `size`: where it stood
// when it lies inside; else moved in no further than needed, each side shrunk
// to the screen but not below its least, and a side that stays larger from
// the screen's edge.
QRect expectedPlace(const QRect& before, const QSize& least, const QSize& screen) {
  const QRect area(QPoint(0, 0), screen);
  if (area.contains(before)) return before;
  const int w = std::min(before.width(), std::max(screen.width(), least.width()));
  const int h = std::min(before.height(), std::max(screen.height(), least.height()));
  const int x = w >= screen.width() ? 0 : std::clamp(before.x(), 0, screen.width() - w);
  const int y = h >= screen.height() ? 0 : std::clamp(before.y(), 0, screen.height() - h);
  return QRect(x, y, w, h);
}

std::string Text(const QRect& r) {
  std::ostringstream out;
  out << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height();
  return out.str();
}

// One reply of the second run, what follows its head; the lines the test
// framework writes between, empty ones too, are passed over. replyMs bounds
// the reply to a command (a screen change followed); the first reply, which
// comes once the second run has started and opened its windows, is bounded
// by that start (kXcbSecondRunStartMs). When no reply
// came (the time ran out, or the second run's output ended) the test fails,
// saying what it waited for, and nothing is returned.
std::optional<std::string> ask(ScriptedProcess& child, const std::string& command, const std::string& head,
                               int replyMs = 60000) {
  if (!command.empty() && !child.send(command)) {
    ADD_FAILURE() << "the second run took no command \"" << command << "\"";
    return std::nullopt;
  }
  std::string passed;
  const auto reply = child.awaitLineStartingWith(std::string(kReply) + head, replyMs, &passed);
  if (!reply) {
    ADD_FAILURE() << "no reply \"" << head << "\" from the second run within " << replyMs << " ms; it wrote:\n"
                  << passed;
  }
  return reply;
}

TEST(WindowsOnXServer, EveryWindowFollowsTheScreenIntoEachNewResolution) {
  Xvfb x("1280x1024x24");
  ASSERT_TRUE(x.ok()) << x.error();
  struct Change {
    const char* name;
    int width, height;
  };
  // The report's case first; then larger, height only, smaller than the
  // widest windows, and larger again.
  const Change changes[] = {
      {"smaller: 1024 x 768, from 1280 x 800", 1024, 768}, {"larger: 1280 x 1024", 1280, 1024},
      {"lower only: 1280 x 720", 1280, 720},             {"smaller than the widest windows: 800 x 600", 800, 600},
      {"larger again: 1024 x 768", 1024, 768},
  };
  for (const auto& size : {std::make_pair(1280, 800), std::make_pair(1024, 768), std::make_pair(1280, 720),
                           std::make_pair(800, 600)}) {
    ASSERT_TRUE(tessaly::test::addOutputMode(x.display(), size.first, size.second));
  }
  auto resolution = tessaly::platform::createXRandrScreenResolution(x.display());
  ASSERT_EQ(resolution->change(1280, 800), tessaly::platform::ResolutionChange::Changed);

  const auto second =
      tessaly::test::startXcbSecondRun(x, "WindowsOnXChild.OpensTheWindowsForTheXServerTestInASecondRun", kChildVariable, "1");
  ASSERT_TRUE(second != nullptr && second->started());
  ScriptedProcess& child = *second;
  const std::optional<std::string> windows = ask(child, "", "windows", tessaly::test::kXcbSecondRunStartMs);
  ASSERT_TRUE(windows) << "the second run showed no windows";
  std::istringstream list(*windows);
  std::vector<Shown> shown;
  for (Shown s{}; list >> s.id >> s.name;) {
    int w = 0, h = 0;
    list >> w >> h;
    s.least = QSize(w, h);
    shown.push_back(s);
  }
  ASSERT_EQ(shown.size(), 17u) << "the second run showed no windows";

  XObserver observer(x.display(), XObserver::Events{});  // a connection, no window
  ASSERT_TRUE(observer.ok());
  Display* d = observer.display();
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    std::map<unsigned long, QRect> before;
    for (const Shown& s : shown) before[s.id] = placeOf(d, s.id);
    ASSERT_EQ(resolution->change(change.width, change.height), tessaly::platform::ResolutionChange::Changed);
    std::ostringstream check;
    check << "check " << change.width << ' ' << change.height;
    EXPECT_EQ(ask(child, check.str(), "checked"), std::optional<std::string>("")) << "controls cut";
    const QSize screen(change.width, change.height);
    std::map<unsigned long, QRect> expected;
    for (const Shown& s : shown) expected[s.id] = expectedPlace(before[s.id], s.least, screen);
    // The server has the windows there once the second run's requests arrive.
    tessaly::test::waitUntil([&] {
      return std::all_of(shown.begin(), shown.end(), [&](const Shown& s) { return placeOf(d, s.id) == expected[s.id]; });
    });
    for (const Shown& s : shown) {
      EXPECT_EQ(Text(placeOf(d, s.id)), Text(expected[s.id])) << s.name << " stood at " << Text(before[s.id]);
    }
  }
}


// The about box of a fresh start follows the screen from 1280 x 800 to
// 800 x 600 whatever the moment of its life the change comes at: the box and
// its OK button end inside the screen, in the languages of the longest
// about texts and in English.
class AboutOnXServer : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {};

TEST_P(AboutOnXServer, FollowsTheChangeAtEveryMomentOfItsLife) {
  const auto [moment, language] = GetParam();
  Xvfb x("1280x800x24");
  ASSERT_TRUE(x.ok()) << x.error();
  ASSERT_TRUE(tessaly::test::addOutputMode(x.display(), 800, 600));
  const std::string variable = std::string(moment) + " " + language;
  const auto second =
      tessaly::test::startXcbSecondRun(x, "AboutOnXChild.OpensTheAboutBoxForTheXServerTestInASecondRun",
                                       kAboutChildVariable, variable);
  ASSERT_TRUE(second != nullptr && second->started());
  const std::optional<std::string> about = ask(*second, "", "about", tessaly::test::kXcbSecondRunStartMs);
  ASSERT_TRUE(about) << "the second run showed no about box";
  std::istringstream report(*about);
  unsigned long id = 0;
  ASSERT_TRUE(report >> id) << "the second run showed no about box";
  std::string unchanged;
  report >> unchanged;
  ASSERT_EQ(unchanged, "") << "the screen's size could not be changed";

  XObserver observer(x.display(), XObserver::Events{});
  ASSERT_TRUE(observer.ok());
  Display* d = observer.display();
  const QRect screen(0, 0, 800, 600);
  const bool inside = tessaly::test::waitUntil([&] { return screen.contains(placeOf(d, id)); });
  const QRect box = placeOf(d, id);
  EXPECT_TRUE(inside) << "the about box stayed at " << Text(box);
  // The box lays itself out anew for the smaller screen: its OK button is
  // read once the box has moved.
  const std::optional<std::string> okButton = ask(*second, "ok", "ok");
  ASSERT_TRUE(okButton) << "no OK button";
  std::istringstream where(*okButton);
  int ox = 0, oy = 0, ow = 0, oh = 0;
  ASSERT_TRUE(where >> ox >> oy >> ow >> oh) << "no OK button";
  const QRect ok(ox, oy, ow, oh);
  ASSERT_FALSE(ok.isEmpty());
  EXPECT_TRUE(screen.contains(ok.translated(box.topLeft())))
      << "OK at " << Text(ok.translated(box.topLeft())) << " in the box at " << Text(box);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, AboutOnXServer,
    ::testing::Combine(::testing::Values("before-show", "at-show", "right-after-show", "after-map", "while-shown"),
                       ::testing::Values("GER", "HUN", "ENG")),
    [](const ::testing::TestParamInfo<AboutOnXServer::ParamType>& info) {
      std::string name = std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param);
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

}  // namespace
