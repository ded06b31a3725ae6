#include "Base/DebugLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QRegularExpression>
#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "support/ChildRun.h"
#include "support/CiSkip.h"
#include "support/EndingThread.h"
#include "support/NoWait.h"
#include "support/TempAppRoot.h"

using tessaly::test::TempAppRoot;

namespace {

QStringList lines(const QByteArray& text) {
  QStringList out = QString::fromUtf8(text).split('\n');
  if (!out.isEmpty() && out.last().isEmpty()) out.removeLast();
  return out;
}

}  // namespace

TEST(DebugLog, LevelZeroCreatesNoFolderOrFile) {
  TempAppRoot root(0);
  LogToDebugFile(DBG_PUB, "Fn", 0, "always?");
  LogToDebugFile(DBG_GUI, "Fn", 3, "error");
  EXPECT_FALSE(QDir(root.logDir()).exists());
}

TEST(DebugLog, WritesOnlyLevelsNotAboveTheConfiguredOne) {
  TempAppRoot root(6);
  LogToDebugFile(DBG_PUB, "Fn", 7, "detail %d", 7);
  LogToDebugFile(DBG_PUB, "Fn", 6, "progress %d", 6);
  LogToDebugFile(DBG_PUB, "Fn", 0, "always");
  const QStringList got = lines(root.readFile("log/debug_pub.txt"));
  ASSERT_EQ(got.size(), 2);
  EXPECT_TRUE(got[0].endsWith("[Fn()]progress 6"));
  EXPECT_TRUE(got[1].endsWith("[Fn()]always"));
}

TEST(DebugLog, NegativeLevelNullFunctionAndUnknownFileWriteNothing) {
  {
    TempAppRoot root(-1);
    LogToDebugFile(DBG_PUB, "Fn", 0, "x");
    EXPECT_FALSE(QDir(root.logDir()).exists());
  }
  TempAppRoot root(8);
  LogToDebugFile(DBG_PUB, nullptr, 0, "no function");
  LogToDebugFile(3, "Fn", 0, "no such file");
  LogToDebugFile(-1, "Fn", 0, "no such file");
  const QStringList files = QDir(root.logDir()).entryList(QDir::Files);
  EXPECT_TRUE(files.isEmpty()) << files.join(",").toStdString();
}

TEST(DebugLog, HeaderCarriesDateTimeClockAndFunction) {
  TempAppRoot root(6);
  LogToDebugFile(DBG_COM, "PubInit", 6, "hello %s", "board");
  const QStringList got = lines(root.readFile("log/debug_com.txt"));
  ASSERT_EQ(got.size(), 1);
  const QRegularExpression header(
      R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} [ \d]{7,}\]\[PubInit\(\)\]hello board$)");
  EXPECT_TRUE(header.match(got[0]).hasMatch()) << got[0].toStdString();
}

TEST(DebugLog, EachFileGetsItsOwnLines) {
  TempAppRoot root(6);
  LogToDebugFile(DBG_GUI, "G", 6, "gui");
  LogToDebugFile(DBG_PUB, "P", 6, "pub");
  LogToDebugFile(DBG_COM, "C", 6, "com");
  EXPECT_TRUE(root.readFile("log/debug_gui.txt").contains("[G()]gui"));
  EXPECT_TRUE(root.readFile("log/debug_pub.txt").contains("[P()]pub"));
  EXPECT_TRUE(root.readFile("log/debug_com.txt").contains("[C()]com"));
  EXPECT_FALSE(root.readFile("log/debug_gui.txt").contains("pub"));
}

TEST(DebugLog, FirstLineOfARunTruncatesAndCloseStartsAnew) {
  TempAppRoot root(6);
  root.writeFile("log/debug_pub.txt", "old contents of an earlier run\n");
  root.writeFile("log/debug_gui.txt", "untouched\n");
  LogToDebugFile(DBG_PUB, "Fn", 6, "first");
  LogToDebugFile(DBG_PUB, "Fn", 6, "second");
  QStringList got = lines(root.readFile("log/debug_pub.txt"));
  ASSERT_EQ(got.size(), 2);
  EXPECT_TRUE(got[0].endsWith("first"));
  EXPECT_TRUE(got[1].endsWith("second"));
  // A file that receives no line keeps its old contents.
  EXPECT_EQ(root.readFile("log/debug_gui.txt"), QByteArray("untouched\n"));

  CloseDebugFile();
  LogToDebugFile(DBG_PUB, "Fn", 6, "after close");
  got = lines(root.readFile("log/debug_pub.txt"));
  ASSERT_EQ(got.size(), 1);
  EXPECT_TRUE(got[0].endsWith("after close"));
}

TEST(DebugLog, LinesFromManyThreadsStayWhole) {
  TempAppRoot root(6);
  // 960 lines: one burst of one place, which writes its first 1000 whole.
  constexpr int kThreads = 8, kLines = 120;
  std::vector<std::unique_ptr<tessaly::test::EndingThread>> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.push_back(
        std::make_unique<tessaly::test::EndingThread>("writer " + std::to_string(t), nullptr, tessaly::test::kLongWaitMs));
    threads.back()->start([t] {
      for (int i = 0; i < kLines; ++i) LogToDebugFile(DBG_COM, "Worker", 6, "thread %d line %d end", t, i);
    });
  }
  for (auto& th : threads) th->join();
  const QStringList got = lines(root.readFile("log/debug_com.txt"));
  ASSERT_EQ(got.size(), kThreads * kLines);
  const QRegularExpression whole(R"(^\[[^\]]+\]\[Worker\(\)\]thread \d line \d+ end$)");
  for (const QString& line : got) ASSERT_TRUE(whole.match(line).hasMatch()) << line.toStdString();
}

// The folder named by Config/configpos.dat: relative names only, more than two
// characters, the first usable line wins.
TEST(DebugLog, UserDataPathFromConfigPos) {
  struct Case {
    const char* contents;
    int result;
    const char* folder;  // nullptr: <root>/Config
  } cases[] = {
      {nullptr, 3, nullptr},
      {"", 3, nullptr},
      {"/absolute/logs\n", 3, nullptr},
      {"a/b/logs\n", 3, nullptr},
      {"//twoslashes\n", 3, nullptr},
      {"ab\n", 3, nullptr},
      {"  mylogs  \n", 1, "mylogs"},
      {"xy\nfolder_two\n", 1, "folder_two"},
      {"/abs\n\t\nrel/dir\r\n", 1, "rel/dir"},
      {nullptr, 3, nullptr},  // a line over the line limit (written below)
      {nullptr, 1, "after_long"},
  };
  const std::string overLong = std::string(500, 'x') + "\n";
  const std::string overLongThenUsable = overLong + "after_long\n";
  cases[9].contents = overLong.c_str();
  cases[10].contents = overLongThenUsable.c_str();
  for (const Case& c : cases) {
    TempAppRoot root(6);
    if (c.contents) root.writeFile("Config/configpos.dat", c.contents);
    char path[400];
    EXPECT_EQ(Pub_GetUserDataPath(path), c.result) << (c.contents ? c.contents : "(missing)");
    const QString expected = c.folder ? QString(c.folder) : root.configDir();
    EXPECT_EQ(QString(path), expected) << (c.contents ? c.contents : "(missing)");
  }
}

TEST(DebugLog, ConfigPosFolderTakesTheLogsDirectlyRelativeToTheWorkingDirectory) {
  TempAppRoot root(6);
  root.writeFile("Config/configpos.dat", "userlogs\n");
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(root.path().toLocal8Bit().constData()), 0);
  LogToDebugFile(DBG_GUI, "Fn", 6, "to the named folder");
  CloseDebugFile();
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_TRUE(root.readFile("userlogs/debug_gui.txt").contains("to the named folder"));
  EXPECT_FALSE(QDir(root.logDir()).exists());
}

TEST(DebugLog, PutToDebugFileAppendsWithoutTruncating) {
  TempAppRoot root(6);
  root.writeFile("log/debug_gui.txt", "kept\n");
  PutToDebugFile(DBG_GUI, 6, "ready-made");
  PutToDebugFile(DBG_GUI, 7, "too detailed");
  const QByteArray text = root.readFile("log/debug_gui.txt");
  EXPECT_TRUE(text.startsWith("kept\n("));
  EXPECT_TRUE(text.endsWith(")ready-made"));
  EXPECT_FALSE(text.contains("too detailed"));
}

namespace {

int g_fakeNow = 0;
int fakeClock() { return g_fakeNow; }

// The fake clock for one test.
struct FakeClock {
  explicit FakeClock(int start) {
    g_fakeNow = start;
    tessaly::setClockForTesting(fakeClock);
  }
  ~FakeClock() { tessaly::setClockForTesting(nullptr); }
};

void logFlood(const char* text) { LogToDebugFile(DBG_PUB, "ReadClient", 3, "Invalid header %s", text); }

// The lines of a file without their time stamps.
QStringList texts(const TempAppRoot& root, const char* file) {
  QStringList out;
  for (const QString& line : lines(root.readFile(file))) out << line.section("]", 1);
  return out;
}

}  // namespace

// A flood of one line from one place: the line once, then a count at most
// once a second, and the rest of the count before the file closes. Another
// place, or another text from the same place, is written as usual.
TEST(DebugLog, ALineRepeatedFromOnePlaceIsWrittenOnceThenCountedOnceASecond) {
  TempAppRoot root(6);
  FakeClock clock(5000);
  for (int i = 0; i < 2500; ++i) {
    logFlood("0x00");
    if (i == 10) LogToDebugFile(DBG_PUB, "Other", 3, "Invalid header 0x00");
    g_fakeNow += 1;  // 2.5 s of lines, one per millisecond
  }
  logFlood("0x7f");
  logFlood("0x7f");
  CloseDebugFile();
  EXPECT_EQ(texts(root, "log/debug_pub.txt"),
            (QStringList{"[ReadClient()]Invalid header 0x00", "[Other()]Invalid header 0x00",
                         "[ReadClient()]repeated 1000 more times: Invalid header 0x00",
                         "[ReadClient()]repeated 1000 more times: Invalid header 0x00",
                         "[ReadClient()]repeated 499 more times: Invalid header 0x00",
                         "[ReadClient()]Invalid header 0x7f",
                         "[ReadClient()]repeated 1 more time: Invalid header 0x7f"}));
}

// Trace and dump lines (above level 3) are content: the same text again is
// written too, within a burst's first 1000 lines.
TEST(DebugLog, LinesAboveLevelThreeAreNeverCountedForTheirText) {
  TempAppRoot root(6);
  for (int i = 0; i < 5; ++i) LogToDebugFile(DBG_GUI, "Dump", 6, "      Class%d/name:", 1);
  EXPECT_EQ(lines(root.readFile("log/debug_gui.txt")).size(), 5);
}

// A burst from one place keeps its first 1000 lines at every level, whatever
// their texts; the rest is counted, naming the last line. A second of quiet
// starts a new burst.
TEST(DebugLog, ABurstFromOnePlaceKeepsItsFirstThousandLinesThenIsCounted) {
  for (const int level : {0, 3, 7}) {
    SCOPED_TRACE(level);
    TempAppRoot root(8);
    FakeClock clock(200000);
    for (int i = 0; i < 1003; ++i) LogToDebugFile(DBG_GUI, "Dump", level, "      key%d:%d", i, i);
    FlushDebugFile();
    QStringList got = texts(root, "log/debug_gui.txt");
    ASSERT_EQ(got.size(), 1001);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[i], QString("[Dump()]      key%1:%1").arg(i));
    EXPECT_EQ(got[1000], QString("[Dump()]repeated 3 more times: ") + "      key1002:1002");
    g_fakeNow += 999;  // not yet quiet for a second
    LogToDebugFile(DBG_GUI, "Dump", level, "      key%d:%d", 1003, 1003);
    g_fakeNow += 1000;
    LogToDebugFile(DBG_GUI, "Dump", level, "      key%d:%d", 1004, 1004);
    FlushDebugFile();
    got = texts(root, "log/debug_gui.txt");
    ASSERT_EQ(got.size(), 1003);
    EXPECT_EQ(got[1001], QString("[Dump()]repeated 1 more time: ") + "      key1003:1003");
    EXPECT_EQ(got[1002], "[Dump()]      key1004:1004");
  }
}

// The count of a place that went quiet is written with the first line a
// second later, from any place, and a flush writes every count at once.
TEST(DebugLog, ACountIsWrittenOnceItsPlaceIsQuietOrTheFileIsFlushed) {
  TempAppRoot root(6);
  FakeClock clock(100000);
  for (int i = 0; i < 5; ++i) logFlood("0x00");
  g_fakeNow += 999;
  LogToDebugFile(DBG_PUB, "Other", 6, "not yet");
  g_fakeNow += 1;
  LogToDebugFile(DBG_PUB, "Other", 6, "a second later");
  for (int i = 0; i < 3; ++i) LogToDebugFile(DBG_PUB, "Warn", 0, "slot %d", 1);
  FlushDebugFile();
  EXPECT_EQ(texts(root, "log/debug_pub.txt"),
            (QStringList{"[ReadClient()]Invalid header 0x00", "[Other()]not yet", "[Other()]a second later",
                         "[ReadClient()]repeated 4 more times: Invalid header 0x00", "[Warn()]slot 1",
                         "[Warn()]repeated 2 more times: slot 1"}));
}

// A count carries the time of the last line it counts, whenever and however
// it comes to be written: a failure told as "repeated 1 more time" a second
// later, or at the close, says when it happened (the clock reading in its
// header; the date and time are taken at the same moment).
TEST(DebugLog, ACountCarriesTheClockOfTheLastLineItCounts) {
  struct Case {
    const char* what;
    std::function<void()> writeTheCount;
  };
  const Case cases[] = {
      {"by a line of another place once it is quiet",
       [] {
         g_fakeNow += 1500;
         LogToDebugFile(DBG_PUB, "Other", 6, "later");
       }},
      {"by its place's next line after a second", [] {
         g_fakeNow += 1500;
         logFlood("0x01");
       }},
      {"by a flush", [] {
         g_fakeNow += 700;
         FlushDebugFile();
       }},
      {"by the close", [] {
         g_fakeNow += 900;
         CloseDebugFile();
       }},
  };
  const QRegularExpression clockField(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} +(\d+)\])");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempAppRoot root(6);
    FakeClock clock(300000);
    logFlood("0x00");
    g_fakeNow += 10;
    logFlood("0x00");
    g_fakeNow += 10;
    logFlood("0x00");  // the last line counted: at 300020
    c.writeTheCount();
    FlushDebugFile();
    int counts = 0;
    for (const QString& line : lines(root.readFile("log/debug_pub.txt"))) {
      if (!line.contains("]repeated ")) continue;
      ++counts;
      EXPECT_TRUE(line.endsWith("[ReadClient()]repeated 2 more times: Invalid header 0x00")) << line.toStdString();
      const QRegularExpressionMatch m = clockField.match(line);
      ASSERT_TRUE(m.hasMatch()) << line.toStdString();
      EXPECT_EQ(m.captured(1).toInt(), 300020) << "the count carries the time it was written";
    }
    EXPECT_EQ(counts, 1);
  }
}

// A file stops at 20 MB: the line that would pass it moves the file aside to
// "<name>.1" and starts it again with a line saying so. A new run empties the
// file and removes the part moved aside.
TEST(DebugLog, AFileReachingTwentyMegabytesMovesAsideAndStartsAgain) {
  constexpr long kLimit = 20L * 1024 * 1024;
  TempAppRoot root(6);
  FakeClock clock(1000000);
  const QString pub = root.logDir() + "/debug_pub.txt";
  const QString rolled = pub + ".1";
  // Lines a second apart are never folded; each is 4096 bytes with its header.
  auto logLine = [](int i, int bytes) {
    g_fakeNow += 1000;
    const int header = static_cast<int>(strlen("[2026-01-01 00:00:00 1000000][Fill()]"));
    LogToDebugFile(DBG_PUB, "Fill", 6, "%06d%s", i, std::string(static_cast<size_t>(bytes - header - 7), 'x').c_str());
  };
  const int lines4k = static_cast<int>(kLimit / 4096);  // exactly the limit
  for (int i = 0; i < lines4k; ++i) logLine(i, 4096);
  ASSERT_EQ(QFileInfo(pub).size(), kLimit);
  EXPECT_FALSE(QFile::exists(rolled)) << "a file of exactly the limit moved aside";
  logLine(lines4k, 100);  // one byte past the limit... and more
  EXPECT_EQ(QFileInfo(rolled).size(), kLimit);
  const QStringList now = texts(root, "log/debug_pub.txt");
  ASSERT_EQ(now.size(), 2);
  EXPECT_EQ(now[0], "[LogToDebugFile()]log file reached 20971520 bytes: the lines before this one are in debug_pub.txt.1");
  EXPECT_TRUE(now[1].startsWith(QString("[Fill()]%1x").arg(lines4k, 6, 10, QChar('0'))));
  // The other files are not touched.
  EXPECT_FALSE(QFile::exists(root.logDir() + "/debug_gui.txt.1"));

  // Ready-made texts count too.
  PutToDebugFile(DBG_PUB, 6, "ready-made\n");
  EXPECT_TRUE(root.readFile("log/debug_pub.txt").endsWith(")ready-made\n"));

  CloseDebugFile();
  LogToDebugFile(DBG_PUB, "Fn", 6, "next run");
  EXPECT_FALSE(QFile::exists(rolled));
  EXPECT_EQ(texts(root, "log/debug_pub.txt"), QStringList{"[Fn()]next run"});
}

// The quit's final close is for good: a later line writes nothing and never
// reopens (and so empties) a file. A plain close, as remote diagnosis makes,
// lets the next line reopen its file.
TEST(DebugLog, AfterTheFinalCloseNoLineIsWrittenAndNoFileReopened) {
  TempAppRoot root(6);
  LogToDebugFile(DBG_GUI, "Fn", 6, "before diagnosis");
  CloseDebugFile();
  LogToDebugFile(DBG_GUI, "Fn", 6, "after diagnosis");
  EXPECT_EQ(lines(root.readFile("log/debug_gui.txt")).size(), 1);
  EXPECT_TRUE(root.readFile("log/debug_gui.txt").contains("after diagnosis"));
  EXPECT_FALSE(DebugLogEnded());

  LogToDebugFile(DBG_GUI, "Fn", 6, "last line");
  EndDebugLog();
  EXPECT_TRUE(DebugLogEnded());
  const QByteArray whole = root.readFile("log/debug_gui.txt");
  LogToDebugFile(DBG_GUI, "Fn", 0, "while unwinding");
  PutToDebugFile(DBG_GUI, 0, "raw while unwinding\n");
  LogToDebugFile(DBG_COM, "Fn", 0, "another file");
  EXPECT_EQ(root.readFile("log/debug_gui.txt"), whole);
  EXPECT_FALSE(QFile::exists(root.logDir() + "/debug_com.txt"));
  ResumeDebugLogForTesting();
}

// A debug file whose name holds something else (a pipe, a folder, a link to
// nothing, a device's link) is refused at once, without waiting, and left as
// it is: the other log names it once, however many lines follow. The GUI
// log's own refusal is named in the pointer-layer log. Once a file takes
// the name, the next line writes it.
TEST(DebugLog, ALogFileThatIsNotARegularFileIsRefusedAtOnceAndNamedOnce) {
  struct Case {
    const char* what;
    int file;
    const char* name;
    const char* namedIn;
    std::function<bool(const QString&)> make;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"a FIFO", DBG_COM, "debug_com.txt", "log/debug_gui.txt",
       [](const QString& p) { return mkfifo(QFile::encodeName(p).constData(), 0644) == 0; }, "is a FIFO"},
      {"a FIFO for the GUI log", DBG_GUI, "debug_gui.txt", "log/debug_pub.txt",
       [](const QString& p) { return mkfifo(QFile::encodeName(p).constData(), 0644) == 0; }, "is a FIFO"},
      {"a directory", DBG_PUB, "debug_pub.txt", "log/debug_gui.txt", [](const QString& p) { return QDir().mkdir(p); },
       "is a directory"},
      {"a link to nothing", DBG_COM, "debug_com.txt", "log/debug_gui.txt",
       [](const QString& p) { return QFile::link("elsewhere.txt", p); }, "is a link to nothing"},
      {"a link to a FIFO", DBG_COM, "debug_com.txt", "log/debug_gui.txt",
       [](const QString& p) {
         return mkfifo(QFile::encodeName(p + ".fifo").constData(), 0644) == 0 && QFile::link(p + ".fifo", p);
       },
       "is a link to a FIFO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempAppRoot root(6);
    ASSERT_TRUE(QDir().mkpath(root.logDir()));
    const QString path = root.logDir() + "/" + c.name;
    ASSERT_TRUE(c.make(path));
    bool returned = false;
    tessaly::test::callWithoutWaiting<bool>(
        {path, path + ".fifo"},
        [&] {
          for (int i = 0; i < 3; ++i) LogToDebugFile(c.file, "Fn", 6, "line %d", i);
          PutToDebugFile(c.file, 6, "ready-made\n");
          return true;
        },
        returned);
    ASSERT_TRUE(returned) << "a line waited on " << c.what;
    EXPECT_EQ(QFileInfo(path).isDir(), std::string(c.what) == "a directory");
    EXPECT_FALSE(QFileInfo(path).isFile());
    EXPECT_FALSE(QFileInfo::exists(root.logDir() + "/elsewhere.txt"));
    const QString named = QString("[LogToDebugFile()]the debug log %1 %2: its lines are not written").arg(path, c.why);
    EXPECT_EQ(texts(root, c.namedIn).count(named), 1) << root.readFile(c.namedIn).constData();
    // A file in its place is written by the next line.
    QFileInfo(path).isDir() ? QDir().rmdir(path) : QFile::remove(path);
    LogToDebugFile(c.file, "Fn", 6, "written");
    EXPECT_EQ(texts(root, (std::string("log/") + c.name).c_str()), QStringList{"[Fn()]written"});
  }
}

// In a log folder others may write, the log appends to, empties, moves
// aside and removes only files of its own. Another user's file at the
// log's name (appended to by a ready-made line, emptied by a run's first
// line) or at its ".1" (removed by a run's first line, replaced by a full
// log moving aside), and a second name of a third user's private file, are
// left as they are, the log refused and named in another log. A log file
// that a member of a group folder placed is not written but replaced by a
// new one of the log's own at a run's start, as the settings file is.
TEST(DebugLog, InAFolderOthersMayWriteOnlyTheLogsOwnFilesAreWrittenMovedOrRemoved) {
  if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("other users' files need root to be placed");
  constexpr uid_t kMember = 4361, kOther = 4362, kThird = 4363;
  constexpr gid_t kShared = 4360;
  constexpr long kLimit = 20L * 1024 * 1024;
  enum class Placed { Log, Rolled, SecondName };
  struct Case {
    const char* what;
    mode_t folderMode;
    gid_t folderGroup;
    Placed placed;
    uid_t owner;  // of what was placed
    gid_t group;
    const char* refusal;  // empty: the log writes its lines
    bool fill;            // the log reaches its limit and moves aside
    const char* told;     // the refusal named in the other log, empty for none
    bool replaced;        // what was placed gives way to a log file of the log's own
  };
  const char* const kOthers = "is another user's, in a folder that others may write";
  const char* const kOtherNames = "has other names, in a folder that others may write";
  const std::vector<Case> cases = {
      {"another user's log in a sticky world-writable folder", 01777, 0, Placed::Log, kOther, kOther, kOthers, false,
       kOthers, false},
      {"another user's log in a group folder", 02775, kShared, Placed::Log, kOther, kOther, kOthers, false, kOthers, false},
      {"a member's log in a sticky world-writable folder", 01777, 0, Placed::Log, kMember, kShared, kOthers, false,
       kOthers, false},
      {"a second name of a third user's file in a group folder", 02775, kShared, Placed::SecondName, kThird, kThird,
       kOtherNames, false, kOtherNames, false},
      {"another user's part moved aside, in a group folder", 02775, kShared, Placed::Rolled, kOther, kOther, "", false,
       "", false},
      {"another user's part moved aside, when the log moves aside", 01777, 0, Placed::Rolled, kOther, kOther, "", true,
       "", false},
      // Its ready-made line is not appended to the member's file; the run's
      // first line replaces it.
      {"a member's log in a group folder", 02775, kShared, Placed::Log, kMember, kShared, "", false, kOthers, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempAppRoot root(6);
    FakeClock clock(1000000);
    const QByteArray folder = QFile::encodeName(root.logDir());
    ASSERT_EQ(mkdir(folder.constData(), 0700), 0);
    ASSERT_EQ(chown(folder.constData(), 0, c.folderGroup), 0);
    ASSERT_EQ(chmod(folder.constData(), c.folderMode), 0);
    const QString log = root.logDir() + "/debug_pub.txt";
    const QString placed = c.placed == Placed::Rolled ? log + ".1" : c.placed == Placed::SecondName ? root.path() + "/third" : log;
    root.writeFile(QString(placed).mid(root.path().size() + 1), "theirs\n");
    const QByteArray at = QFile::encodeName(placed);
    ASSERT_EQ(chown(at.constData(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(at.constData(), c.placed == Placed::SecondName ? 0600 : 0666), 0);
    if (c.placed == Placed::SecondName) {
      ASSERT_EQ(link(at.constData(), QFile::encodeName(log).constData()), 0);
    }
    struct stat before;
    ASSERT_EQ(stat(at.constData(), &before), 0);

    PutToDebugFile(DBG_PUB, 6, "ready-made\n");
    CloseDebugFile();
    LogToDebugFile(DBG_PUB, "Fn", 6, "first");
    if (c.fill) {
      const int header = static_cast<int>(strlen("[2026-01-01 00:00:00 1000000][Fill()]"));
      const std::string filler(static_cast<size_t>(4096 - header - 7), 'x');
      for (long i = 0; i <= kLimit / 4096; ++i) {
        g_fakeNow += 1000;
        LogToDebugFile(DBG_PUB, "Fill", 6, "%06ld%s", i, filler.c_str());
      }
    }
    struct stat after;
    ASSERT_EQ(stat(at.constData(), &after), 0) << "what another user placed was removed";
    if (c.replaced) {
      EXPECT_NE(after.st_ino, before.st_ino) << "the member's file was written in place";
      EXPECT_EQ(after.st_gid, kShared);
    } else {
      EXPECT_EQ(root.readFile(QString(placed).mid(root.path().size() + 1)), QByteArray("theirs\n"));
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_uid, c.owner);
      EXPECT_EQ(after.st_mode, before.st_mode);
    }
    const QStringList gui = texts(root, "log/debug_gui.txt");
    EXPECT_EQ(gui.filter("its lines are not written").size(), std::string(c.told).empty() ? 0 : 1)
        << gui.join("\n").toStdString();
    if (!std::string(c.told).empty()) {
      EXPECT_EQ(gui.count(QString("[LogToDebugFile()]the debug log %1 %2: its lines are not written").arg(log, c.told)), 1)
          << gui.join("\n").toStdString();
    }
    if (std::string(c.refusal).empty()) {
      struct stat own;
      ASSERT_EQ(lstat(QFile::encodeName(log).constData(), &own), 0);
      EXPECT_EQ(own.st_uid, 0u) << "the log writes into a file not its own";
      const QStringList pub = texts(root, "log/debug_pub.txt");
      ASSERT_FALSE(pub.isEmpty());
      if (c.fill) {
        EXPECT_TRUE(pub.first().startsWith("[LogToDebugFile()]log file reached ") &&
                    pub.first().endsWith("bytes: the lines before this one are in debug_pub.txt.1"))
            << pub.first().toStdString();
      } else {
        EXPECT_EQ(pub.first(), "[Fn()]first");
      }
    } else {
      // Neither appended to nor emptied.
      EXPECT_EQ(root.readFile("log/debug_pub.txt"), QByteArray("theirs\n"));
      // A file of the log's own in its place is written by the next line.
      ASSERT_TRUE(QFile::remove(log));
      LogToDebugFile(DBG_PUB, "Fn", 6, "written");
      EXPECT_EQ(texts(root, "log/debug_pub.txt"), QStringList{"[Fn()]written"});
    }
  }
}

// A Config/configpos.dat that is a pipe is not read (nor waited on): the
// default folder is used.
TEST(DebugLog, AConfigPosThatIsAFifoIsNotWaitedOn) {
  TempAppRoot root(6);
  const QString pos = root.configDir() + "/configpos.dat";
  ASSERT_EQ(mkfifo(QFile::encodeName(pos).constData(), 0644), 0);
  bool returned = false;
  char path[400] = {0};
  const int way = tessaly::test::callWithoutWaiting<int>({pos}, [&] { return Pub_GetUserDataPath(path); }, returned);
  ASSERT_TRUE(returned) << "the look-up waited";
  EXPECT_EQ(way, 3);
  EXPECT_EQ(QString::fromLocal8Bit(path), root.configDir());
}

// The one writer of the standard error, where what it writes cannot be
// delivered: each line is dropped within a moment and the process goes on
// (SIGPIPE at its default action, as the process starts), with no SIGPIPE
// left pending for a later unblock to act on.
TEST(StandardError, ALineThatCannotBeDeliveredIsDroppedAndTheWriterGoesOn) {
  struct Case {
    const char* what;
    int (*make)();  // makes descriptor 2 lead there; 0 when done
  };
  const Case cases[] = {
      {"a pipe whose reader has gone",
       [] {
         int p[2];
         if (pipe(p) != 0) return 1;
         close(p[0]);
         return dup2(p[1], 2) == 2 ? 0 : 1;
       }},
      {"a pipe nobody reads, full",
       [] {
         int p[2];
         if (pipe2(p, O_NONBLOCK) != 0) return 1;
         const std::string chunk(4096, 'x');
         while (write(p[1], chunk.data(), chunk.size()) > 0) {
         }
         // Blocking again, as a standard error is.
         if (fcntl(p[1], F_SETFL, 0) != 0) return 1;
         return dup2(p[1], 2) == 2 ? 0 : 1;
       }},
      {"a socket whose peer has gone",
       [] {
         int s[2];
         if (socketpair(AF_UNIX, SOCK_STREAM, 0, s) != 0) return 1;
         close(s[1]);
         return dup2(s[0], 2) == 2 ? 0 : 1;
       }},
      {"no standard error at all", [] { return close(2) == 0 ? 0 : 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const tessaly::test::ChildEnd end = tessaly::test::runInChild(
        [&] {
          if (c.make() != 0) return 2;
          const auto started = std::chrono::steady_clock::now();
          TellOnStandardError("Tessaly: the first line (%s)\n", c.what);
          TellOnStandardError("Tessaly: the second line\n");
          if (std::chrono::steady_clock::now() - started > std::chrono::seconds(1)) return 3;
          sigset_t pending;
          sigpending(&pending);
          return sigismember(&pending, SIGPIPE) == 1 ? 4 : 0;
        },
        5000);
    EXPECT_TRUE(end.exitedWith(0)) << end.describe() << " (2: no such standard error, 3: late, 4: SIGPIPE left pending)";
  }
}

// A reader that reads gets every line whole, in order.
TEST(StandardError, AReaderGetsEveryLineWhole) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const std::string longPath(1500, 'd');
  const tessaly::test::ChildEnd end = tessaly::test::runInChild([&] {
    close(p[0]);
    if (dup2(p[1], 2) != 2) return 2;
    TellOnStandardError("Tessaly: the debug log %s is a FIFO: its lines are not written\n", longPath.c_str());
    TellOnStandardError("Tessaly: %d\n", 2);
    return 0;
  });
  close(p[1]);
  std::string got;
  char buffer[4096];
  ssize_t n;
  while ((n = read(p[0], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
  close(p[0]);
  EXPECT_TRUE(end.exitedWith(0)) << end.describe();
  EXPECT_EQ(got, "Tessaly: the debug log " + longPath + " is a FIFO: its lines are not written\nTessaly: 2\n");
}
