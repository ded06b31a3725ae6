// A thread a test starts ends with the test, on every way out of it. A bare
// std::thread the test body joins at its end is still joinable when a failed
// assertion (or a skip, or a return) leaves the body before the join: its
// destructor ends the whole test program, and every later test of it is
// lost without a word of why. So the tests run their threads through the one
// helper, support/EndingThread.h, which asks the thread to stop and joins it
// on every way out. The check reads every test source and names each
// std::thread object outside the helper by file and line; the few classes of
// the simulators and the support that own a thread and join it in their
// destructors (whatever way their owner leaves) are allowed below, each with
// its reason.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <set>
#include <vector>

#include "Architecture/CodeText.h"

namespace {

// A std::thread (or std::jthread) object: declared, a member, an element, a
// temporary; not a name inside the class (its id, its hardware count).
const QRegularExpression& threadObject() {
  static const QRegularExpression pattern(R"(\bstd\s*::\s*j?thread\b(?!\s*::))");
  return pattern;
}

// The thread objects of one source text: "line: code" for each.
QStringList threadObjectsIn(const QString& text) {
  QStringList found;
  const QStringList code = architecture::codeLinesOf(text);
  for (int n = 0; n < code.size(); ++n) {
    if (threadObject().match(code[n]).hasMatch())
      found << QString("%1: %2").arg(n + 1).arg(code[n].simplified().left(80));
  }
  return found;
}

// Files allowed a bare thread, relative to tests/, and why.
struct Allowed {
  const char* file;
  const char* reason;
};

const std::vector<Allowed> kAllowed = {
    {"support/EndingThread.h", "the helper itself: its thread is asked to stop and joined on every way out"},
    {"support/StallWatch.h", "the watch's thread is stopped and joined in the watch's destructor"},
    {"support/XRequestProxy.h", "the proxy's thread is stopped and joined in the proxy's destructor"},
    {"support/XRequestProxy.cpp", "the proxy's thread is stopped and joined in the proxy's destructor"},
    {"sim/ApBoxSim.h", "the box's thread is stopped and joined in its destructor"},
    {"sim/ApBoxSim.cpp", "the box's thread is stopped and joined in its destructor"},
    {"sim/BridgeClient.h", "the reader is woken and joined when the connection closes, the destructor's first step"},
    {"sim/BridgeClient.cpp", "the reader is woken and joined when the connection closes, the destructor's first step"},
    {"sim/DongleSim.h", "the dongle's threads (line, signals, relay) are stopped and joined in its destructor"},
    {"sim/DongleSim.cpp", "the dongle's threads (line, signals, relay) are stopped and joined in its destructor"},
    {"sim/EmHidSim.h", "the heartbeat thread is stopped and joined in the board's destructor"},
    {"sim/EmHidSim.cpp", "the heartbeat thread is stopped and joined in the board's destructor"},
    {"sim/IrHidWhiteboardSim.h", "the heartbeat thread is woken and joined in the board's destructor"},
    {"sim/IrHidWhiteboardSim.cpp", "the heartbeat thread is woken and joined in the board's destructor"},
    {"sim/LanBoardSim.h", "the module's UDP and TCP threads are stopped and joined in its destructor"},
    {"sim/LanBoardSim.cpp", "the module's UDP and TCP threads are stopped and joined in its destructor"},
    {"sim/MultiTouchSim.h", "the heartbeat thread is woken and joined in the board's destructor"},
    {"sim/MultiTouchSim.cpp", "the heartbeat thread is woken and joined in the board's destructor"},
    {"sim/NfcModuleSim.h", "the module's thread is stopped and joined in its destructor"},
    {"sim/NfcModuleSim.cpp", "the module's thread is stopped and joined in its destructor"},
    {"sim/OemSim.h", "the heartbeat thread is woken and joined in the board's destructor"},
    {"sim/OemSim.cpp", "the heartbeat thread is woken and joined in the board's destructor"},
    {"sim/PlayerLoop.h", "the pen hold's thread is woken and joined by its stop, which its destructor makes"},
    {"sim/PlayerLoop.cpp", "the pen hold's thread is woken and joined by its stop, which its destructor makes"},
    {"sim/SerialBoardSim.h", "the line and heartbeat threads are stopped and joined by finish(), which every destructor "
                             "of the family makes"},
    {"sim/SerialBoardSim.cpp", "the line and heartbeat threads are stopped and joined by finish(), which every "
                               "destructor of the family makes"},
    {"sim/SimulatedDevice.h", "the HID monitor thread is stopped and joined in its destructor"},
    {"sim/TouchBoardSim.h", "the heartbeat and restart threads are joined in the board's destructor"},
    {"sim/TouchBoardSim.cpp", "the heartbeat and restart threads are joined in the board's destructor"},
    {"sim/main_instance.cpp", "a helper program's own last thread, detached: it ends the process"},
};

const Allowed* allowance(const QString& relative) {
  for (const Allowed& allowed : kAllowed) {
    if (relative == allowed.file) return &allowed;
  }
  return nullptr;
}

// The scanner itself: what it takes for a thread object and what it passes by.
TEST(TestThreads, TheScannerFindsThreadObjectsAndPassesByTheRest) {
  struct Case {
    const char* line;
    bool found;
  };
  const std::vector<Case> cases = {
      {"  std::thread t([]{});", true},
      {"  std::thread worker([&] { run(); });", true},
      {"  std::thread thread_;", true},
      {"  std::thread a(worker, 0xAA, 65);", true},
      {"  std::thread([&] { result = call(); }).join();", true},
      {"  thread_ = std::thread([this] { run(); });", true},
      {"  std::vector<std::thread> threads;", true},
      {"  for (std::thread& t : threads) t.join();", true},
      {"  std::jthread t([] {});", true},
      {"  std :: thread spaced([] {});", true},
      {"  std::unique_ptr<std::thread> owned;", true},
      // Not a thread object.
      {"  const unsigned n = std::thread::hardware_concurrency();", false},
      {"  const std::thread::id caller = std::this_thread::get_id();", false},
      {"  std::vector<std::thread::id> sleepers;", false},
      {"  std::this_thread::sleep_for(std::chrono::milliseconds(2));", false},
      {"  // a std::thread left joinable ends the program", false},
      {"  /* std::thread t; */ int x = 1;", false},
      {"  ADD_FAILURE() << \"std::thread t([]{});\";", false},
      {"  tessaly::test::EndingThread thread_{\"the server\"};", false},
      {"#include <thread>", false},
      {"  std::threads_of_mine t;", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(!threadObjectsIn(c.line).isEmpty(), c.found) << threadObjectsIn(c.line).join(", ").toStdString();
  }
  EXPECT_EQ(threadObjectsIn("/* std::thread a;\n   std::thread b; */ int x = 1;"), QStringList());
  EXPECT_EQ(threadObjectsIn("int x = 1;\n  std::thread t([]{});"), QStringList{"2: std::thread t([]{});"});
}

// No test source but the allowed owners holds a bare thread; each allowance
// is still used.
TEST(TestThreads, EveryThreadOfATestEndsWithTheTest) {
  const QString root = QString(TESSALY_SOURCE_DIR) + "/tests";
  QStringList bare;
  std::set<const Allowed*> used;
  int scanned = 0;
  QDirIterator it(root, {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString relative = path.mid(root.size() + 1);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    ++scanned;
    const QStringList found = threadObjectsIn(QString::fromUtf8(file.readAll()));
    if (found.isEmpty()) continue;
    if (const Allowed* allowed = allowance(relative)) {
      used.insert(allowed);
      continue;
    }
    for (const QString& object : found) bare << relative + ":" + object;
  }
  EXPECT_GT(scanned, 200) << "the test sources were not found under " << root.toStdString();
  EXPECT_TRUE(bare.isEmpty()) << "bare threads in tests (run them through support/EndingThread.h, whose join comes "
                                 "on every way out of the test):\n"
                              << bare.join('\n').toStdString();
  for (const Allowed& allowed : kAllowed) {
    EXPECT_TRUE(used.count(&allowed)) << "allowance no longer used: " << allowed.file;
  }
}

}  // namespace
