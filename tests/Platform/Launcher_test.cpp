#include "Platform/Launcher.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Base/FileAccess.h"
#include "support/CiSkip.h"
#include "support/EndingThread.h"
#include "support/Wait.h"

namespace p = tessaly::platform;

namespace {

// A program that writes its arguments, each ended by a NUL byte, to
// <its folder>/argv.out (renamed into place once complete).
class ArgvRecorder {
 public:
  ArgvRecorder() {
    script_ = dir_.path() + "/record argv.sh";
    QFile f(script_);
    f.open(QIODevice::WriteOnly);
    f.write(
        "#!/bin/sh\n"
        "out=\"$(dirname \"$0\")/argv.out\"\n"
        ": > \"$out.tmp\"\n"
        "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$out.tmp\"; done\n"
        "mv \"$out.tmp\" \"$out\"\n");
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }

  QString program() const { return script_; }
  QString folder() const { return dir_.path(); }

  // The arguments of the run, waiting for it to finish; false on time-out.
  bool arguments(QStringList& out, int timeoutMs = 5000) const {
    const QString path = dir_.path() + "/argv.out";
    if (!tessaly::test::waitUntil([&path] { return QFileInfo::exists(path); }, timeoutMs, 10)) return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray data = f.readAll();
    out.clear();
    int start = 0;
    for (int i = 0; i < data.size(); ++i) {
      if (data[i] == '\0') {
        out << QString::fromUtf8(data.mid(start, i - start));
        start = i + 1;
      }
    }
    QFile::remove(path);
    return true;
  }

 private:
  QTemporaryDir dir_;
  QString script_;
};

}  // namespace

TEST(Launcher, StartsAProgramWithEachArgumentExactlyAsGiven) {
  ArgvRecorder recorder;
  auto launcher = p::createLinuxLauncher();
  const QStringList args = {QStringLiteral("two words"),  QStringLiteral("it's \"quoted\""),
                            QStringLiteral("$HOME `id`"), QStringLiteral("; touch x"),
                            QString(),                    QStringLiteral("-maxwhitepage"),
                            QStringLiteral("ünïcode")};
  ASSERT_EQ(launcher->startProgram(recorder.program(), args), 0);
  QStringList got;
  ASSERT_TRUE(recorder.arguments(got));
  EXPECT_EQ(got, args);
  EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath("x")));
}

TEST(Launcher, DocumentsAndTheBrowserGoToTheOpener) {
  ArgvRecorder recorder;
  auto launcher = p::createLinuxLauncher(recorder.program());
  QStringList got;

  // A local name goes as an absolute path, so that "-..." is never an option.
  ASSERT_EQ(launcher->openDocument(QStringLiteral("--help me.pkg")), 0);
  ASSERT_TRUE(recorder.arguments(got));
  EXPECT_EQ(got, QStringList{QDir::current().absoluteFilePath(QStringLiteral("--help me.pkg"))});

  const QString existing = recorder.folder() + "/update file.pkg";
  QFile(existing).open(QIODevice::WriteOnly);
  ASSERT_EQ(launcher->openDocument(existing), 0);
  ASSERT_TRUE(recorder.arguments(got));
  EXPECT_EQ(got, QStringList{existing});

  const QString url = QStringLiteral("http://127.0.0.1:9/a b?c='d'");
  ASSERT_EQ(launcher->openDocument(url), 0);
  ASSERT_TRUE(recorder.arguments(got));
  EXPECT_EQ(got, QStringList{url});

  ASSERT_EQ(launcher->openBrowser(QString()), 0);
  ASSERT_TRUE(recorder.arguments(got));
  EXPECT_EQ(got, QStringList{QStringLiteral("about:blank")});

  ASSERT_EQ(launcher->openBrowser(QStringLiteral("http://127.0.0.1:9/")), 0);
  ASSERT_TRUE(recorder.arguments(got));
  EXPECT_EQ(got, QStringList{QStringLiteral("http://127.0.0.1:9/")});
}

TEST(Launcher, RefusesWhatCannotBeStarted) {
  ArgvRecorder recorder;
  auto launcher = p::createLinuxLauncher(recorder.program());
  EXPECT_NE(launcher->startProgram(QString(), {}), 0);
  EXPECT_NE(launcher->startProgram(recorder.folder() + "/no such program", {}), 0);
  EXPECT_NE(launcher->openDocument(QString()), 0);
  EXPECT_NE(launcher->openBrowser(QStringLiteral("-not a url")), 0);
  QStringList got;
  EXPECT_FALSE(recorder.arguments(got, 300)) << "nothing was started";

  auto missingOpener = p::createLinuxLauncher(recorder.folder() + "/no opener");
  EXPECT_NE(missingOpener->openDocument(QStringLiteral("http://127.0.0.1:9/")), 0);
}

// A program the service starts, detached or waited for, gets SIGPIPE at its
// default action and no signal blocked, though the service's process
// ignores SIGPIPE and blocks it and others (as Qt leaves SIGPIPE once a
// program's input has been written; Qt's own detached start ignores it in
// the child, too). The masks are read by the started program itself, one
// that leaves them as it found them: cp copying its own /proc status (a
// shell would set its own mask first).
TEST(Launcher, AProgramStartedGetsTheDefaultSigpipeAndNoBlockedSignal) {
  struct sigaction before;
  sigaction(SIGPIPE, nullptr, &before);
  signal(SIGPIPE, SIG_IGN);
  sigset_t blocked, maskBefore;
  sigemptyset(&blocked);
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM}) sigaddset(&blocked, sig);
  pthread_sigmask(SIG_BLOCK, &blocked, &maskBefore);
  QTemporaryDir dir;
  auto launcher = p::createLinuxLauncher();
  const QString out = dir.path() + "/status";
  const QStringList copyOwnStatus = {"/proc/self/status", out};
  struct Start {
    const char* what;
    std::function<int()> start;
  };
  const Start starts[] = {
      {"startProgram", [&] { return launcher->startProgram("cp", copyOwnStatus); }},
      {"runProgram", [&] { return launcher->runProgram("cp", copyOwnStatus, dir.path(), 5000, 5000); }},
      {"runInFolder",
       [&] {
         const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
         const int result = p::runInFolder("cp", copyOwnStatus, folder, 5000, 5000).result;
         ::close(folder);
         return result;
       }},
  };
  // The mask of one line of the status ("SigBlk:\t0000000000000000"); a
  // line not yet written reads as absent.
  auto mask = [](const QByteArray& status, const char* name, bool* found) {
    for (const QByteArray& line : status.split('\n')) {
      if (!line.startsWith(QByteArray(name) + ':')) continue;
      bool ok = false;
      const qulonglong value = line.mid(line.indexOf(':') + 1).trimmed().toULongLong(&ok, 16);
      *found = ok;
      return value;
    }
    *found = false;
    return 0ULL;
  };
  for (const Start& s : starts) {
    SCOPED_TRACE(s.what);
    QFile::remove(out);
    ASSERT_EQ(s.start(), 0);
    QByteArray status;
    // The status's last line ends a whole copy.
    ASSERT_TRUE(tessaly::test::waitUntil(
        [&] {
          QFile f(out);
          if (!f.open(QIODevice::ReadOnly)) return false;
          status = f.readAll();
          return status.contains("nonvoluntary_ctxt_switches:") && status.endsWith('\n');
        },
        tessaly::test::kWaitMs, 10));
    bool blkFound = false, ignFound = false;
    EXPECT_EQ(mask(status, "SigBlk", &blkFound), 0ULL) << "the program inherited blocked signals";
    EXPECT_EQ(mask(status, "SigIgn", &ignFound) & (1ULL << (SIGPIPE - 1)), 0ULL) << "SIGPIPE stays ignored";
    EXPECT_TRUE(blkFound && ignFound) << status.constData();
  }
  pthread_sigmask(SIG_SETMASK, &maskBefore, nullptr);
  sigaction(SIGPIPE, &before, nullptr);
}

// A program run in a folder held open starts in that folder, whatever its
// name holds by then: the folder moved away and another put at its name,
// the program works in the one that was opened, and its relative names are
// that folder's.
TEST(Launcher, AProgramRunInAFolderHeldOpenWorksInThatFolderWhateverItsNameHolds) {
  QTemporaryDir dir;
  const QString named = dir.path() + "/work", moved = dir.path() + "/moved";
  ASSERT_TRUE(QDir().mkpath(named));
  const int folder = ::open(QFile::encodeName(named).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(::rename(QFile::encodeName(named).constData(), QFile::encodeName(moved).constData()), 0);
  ASSERT_TRUE(QDir().mkpath(named));
  const p::ProgramOutput run = p::runInFolder("sh", {"-c", "pwd -P; echo made > made.txt"}, folder, 5000, 5000);
  ::close(folder);
  EXPECT_EQ(run.result, 0) << run.output.constData();
  EXPECT_EQ(run.output.trimmed().toStdString(), QFileInfo(moved).canonicalFilePath().toStdString());
  EXPECT_TRUE(QFileInfo::exists(moved + "/made.txt"));
  EXPECT_EQ(QDir(named).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList())
      << "the program worked in the folder that took the name";
  // Its output and exit code, as runProgram gives them.
  const int here = ::open(QFile::encodeName(moved).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const p::ProgramOutput failed = p::runInFolder("sh", {"-c", "echo no >&2; exit 3"}, here, 5000, 5000);
  EXPECT_EQ(p::runInFolder("no-such-program-here", {}, here, 5000, 5000).result, p::kRunNotStarted);
  ::close(here);
  EXPECT_EQ(failed.result, 3);
  EXPECT_EQ(failed.output, "no\n");
}

// A program is started, detached or waited for, only where no other user
// placed it, may write it or may put another in its place: it would run
// with the service's rights. Each case places the program (a script that
// leaves a mark) and the folders on its way, and is started both ways.
// Each case is started twice (detached, and waited for); a refused one is
// told to the listener with its reason, twice, and never runs.
TEST(Launcher, StartsOnlyAProgramNoOtherUserPlacedOrMayReplace) {
  if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("placing another user's program needs root");
  constexpr uid_t kOther = 65534;
  using Refusal = tessaly::files::ProgramRefusal;
  struct Case {
    const char* what;
    mode_t wayMode;      // the folder above the program's folder
    mode_t folderMode;   // the program's folder
    uid_t programOwner;
    mode_t programMode;
    bool throughOthersLink;  // started through a link another user made in a sticky folder
    Refusal refusal;         // None: it starts
  };
  const Case cases[] = {
      {"the user's program in the user's folder", 0755, 0755, 0, 0755, false, Refusal::None},
      {"the user's program in a sticky folder everyone writes", 0755, 01777, 0, 0755, false, Refusal::None},
      {"the user's program in a folder everyone writes", 0755, 0777, 0, 0755, false, Refusal::OthersMayReplace},
      {"the user's program in a folder its group writes", 0755, 0775, 0, 0755, false, Refusal::OthersMayReplace},
      {"the user's program below a folder everyone writes", 0777, 0755, 0, 0755, false, Refusal::OthersMayReplace},
      {"the user's program below a sticky folder everyone writes", 01777, 0755, 0, 0755, false, Refusal::None},
      {"another user's program in the user's folder", 0755, 0755, kOther, 0755, false, Refusal::OthersProgram},
      {"another user's program in a sticky folder", 0755, 01777, kOther, 0755, false, Refusal::OthersProgram},
      {"the user's program its group may write", 0755, 0755, 0, 0775, false, Refusal::OthersMayWrite},
      {"the user's program everyone may write", 0755, 0755, 0, 0757, false, Refusal::OthersMayWrite},
      {"another user's link to the user's program", 0755, 01777, 0, 0755, true, Refusal::OthersMayReplace},
      {"a program file nobody may run", 0755, 0755, 0, 0644, false, Refusal::Failed},
  };
  std::mutex toldMutex;
  std::vector<std::pair<QString, Refusal>> told;
  p::setProgramRefusedListener([&](const QString& program, Refusal refusal) {
    std::lock_guard<std::mutex> lock(toldMutex);
    told.emplace_back(program, refusal);
  });
  QTemporaryDir marks;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    const QByteArray way = QFile::encodeName(dir.path() + "/way"), folder = way + "/folder";
    const QByteArray program = folder + "/leave a mark", link = folder + "/link";
    ASSERT_EQ(mkdir(way.constData(), 0700), 0);
    ASSERT_EQ(mkdir(folder.constData(), 0700), 0);
    QFile script(QFile::decodeName(program));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n: > \"$1\"\n");
    script.close();
    ASSERT_EQ(chown(program.constData(), c.programOwner, c.programOwner), 0);
    ASSERT_EQ(chmod(program.constData(), c.programMode), 0);
    if (c.throughOthersLink) {
      ASSERT_EQ(symlink(program.constData(), link.constData()), 0);
      ASSERT_EQ(lchown(link.constData(), kOther, kOther), 0);
    }
    ASSERT_EQ(chmod(folder.constData(), c.folderMode), 0);
    ASSERT_EQ(chmod(way.constData(), c.wayMode), 0);
    const QString started = QFile::decodeName(c.throughOthersLink ? link : program);

    auto launcher = p::createLinuxLauncher();
    const QString detachedMark = marks.path() + "/detached", waitedMark = marks.path() + "/waited";
    QFile::remove(detachedMark);
    QFile::remove(waitedMark);
    {
      std::lock_guard<std::mutex> lock(toldMutex);
      told.clear();
    }
    const int detached = launcher->startProgram(started, {detachedMark});
    const int waited = launcher->runProgram(started, {waitedMark}, marks.path(), 5000, 5000);
    {
      std::lock_guard<std::mutex> lock(toldMutex);
      const std::vector<std::pair<QString, Refusal>> expected =
          c.refusal == Refusal::None ? std::vector<std::pair<QString, Refusal>>()
                                     : std::vector<std::pair<QString, Refusal>>(2, {started, c.refusal});
      EXPECT_EQ(told, expected);
    }
    if (c.refusal == Refusal::None) {
      EXPECT_EQ(detached, 0);
      EXPECT_EQ(waited, 0);
      EXPECT_TRUE(tessaly::test::waitUntil([&] { return QFileInfo::exists(detachedMark); }, 5000, 10));
      EXPECT_TRUE(QFileInfo::exists(waitedMark));
    } else {
      EXPECT_NE(detached, 0);
      EXPECT_EQ(waited, p::kRunNotStarted);
      EXPECT_FALSE(QFileInfo::exists(waitedMark)) << "the program ran";
    }
  }
  p::setProgramRefusedListener(nullptr);
}

namespace {

// The swap another user makes between the gate's check of a program and its
// start: the link at swapAt (root's, to the checked program) replaced by
// one of theirs to their own program. Once per arming.
struct LinkSwap {
  QByteArray at;
  QByteArray to;
  uid_t owner = 0;
  std::atomic<bool> armed{false};
  std::atomic<bool> made{false};
};
LinkSwap g_swap;

void swapWhenChecked(const char* path) {
  if (!g_swap.armed.load() || g_swap.at != path) return;
  g_swap.armed = false;
  const QByteArray fresh = g_swap.at + ".new";
  g_swap.made = symlink(g_swap.to.constData(), fresh.constData()) == 0 &&
                lchown(fresh.constData(), g_swap.owner, g_swap.owner) == 0 &&
                rename(fresh.constData(), g_swap.at.constData()) == 0;
}

// A script that writes word to the file its first argument names, whole:
// the name appears only once the word is in it, so that a test that waits
// for the name of a detached start's mark reads the word, never an empty
// file the shell has just made.
void writeMarkScript(const QByteArray& path, const char* word, uid_t owner) {
  QFile script(QFile::decodeName(path));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write(QByteArray("#!/bin/sh\necho ") + word + " > \"$1.part\"\nmv \"$1.part\" \"$1\"\n");
  script.close();
  ASSERT_EQ(chown(path.constData(), owner, owner), 0);
  ASSERT_EQ(chmod(path.constData(), 0755), 0);
}

}  // namespace

// Root's program is named by root's link. In a folder another user may
// write, the link is refused: that user could put another at its name. In
// root's own folder it is started; should a link of another user's to their
// own program stand at its name between the check and the start (the seam
// plays what the rule leaves no one else able to do), every start still
// runs the program that was checked, never theirs, be it a binary (started
// from the checked descriptor) or a script (by its fixed name).
TEST(Launcher, AProgramIsStartedAsItWasCheckedWhateverItsNameLeadsToAfterwards) {
  if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("another user's link needs root");
  constexpr uid_t kOther = 65534;
  QTemporaryDir dir;
  const QByteArray base = QFile::encodeName(dir.path());
  const QByteArray opt = base + "/opt", share = base + "/share", theirs = base + "/theirs";
  for (const QByteArray& folder : {opt, share, theirs}) ASSERT_EQ(mkdir(folder.constData(), 0755), 0);
  const QByteArray shared = base + "/shared";
  ASSERT_EQ(mkdir(shared.constData(), 0777), 0);
  ASSERT_EQ(chmod(shared.constData(), 0777), 0);
  ASSERT_EQ(chown(theirs.constData(), kOther, kOther), 0);
  ASSERT_NO_FATAL_FAILURE(writeMarkScript(opt + "/script", "checked", 0));
  // A binary that leaves an empty mark: a copy of touch.
  const QString touch = QStandardPaths::findExecutable("touch", {"/usr/bin", "/bin"});
  ASSERT_FALSE(touch.isEmpty());
  ASSERT_TRUE(QFile::copy(touch, QFile::decodeName(opt + "/binary")));
  ASSERT_EQ(chmod((opt + "/binary").constData(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(writeMarkScript(theirs + "/app", "theirs", kOther));
  const QByteArray link = share + "/app";
  QTemporaryDir marks;
  const QString mark = marks.path() + "/mark";
  auto launcher = p::createLinuxLauncher();
  const int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(here, 0);
  const std::vector<std::pair<const char*, std::function<int()>>> starts = {
      {"startProgram", [&] { return launcher->startProgram(QFile::decodeName(link), {mark}); }},
      {"runProgram", [&] { return launcher->runProgram(QFile::decodeName(link), {mark}, marks.path(), 5000, 5000); }},
      {"runInFolder", [&] { return p::runInFolder(QFile::decodeName(link), {mark}, here, 5000, 5000).result; }},
  };
  const std::vector<std::pair<const char*, QByteArray>> kinds = {{"a script", "checked\n"}, {"a binary", ""}};
  ASSERT_EQ(symlink((opt + "/binary").constData(), (shared + "/app").constData()), 0);
  EXPECT_EQ(tessaly::files::checkProgram(QFile::decodeName(shared + "/app")).refusal(),
            tessaly::files::ProgramRefusal::OthersMayReplace)
      << "a link in a folder another user may write was taken";
  tessaly::files::setBetweenLookAndUse(&swapWhenChecked);
  // Every kind of program through every start.
  for (size_t i = 0; i < kinds.size() * starts.size(); ++i) {
    const auto& [kind, checkedMark] = kinds[i / starts.size()];
    const auto& [what, start] = starts[i % starts.size()];
    SCOPED_TRACE(std::string(kind) + ", " + what);
    unlink(link.constData());
    ASSERT_EQ(symlink((opt + (kind == kinds[0].first ? "/script" : "/binary")).constData(), link.constData()), 0);
    QFile::remove(mark);
    g_swap.at = link;
    g_swap.to = theirs + "/app";
    g_swap.owner = kOther;
    g_swap.made = false;
    g_swap.armed = true;
    EXPECT_EQ(start(), 0);
    EXPECT_TRUE(g_swap.made) << "the link was not swapped between the check and the start";
    ASSERT_TRUE(tessaly::test::waitUntil([&] { return QFileInfo::exists(mark); }, 5000, 10)) << "nothing ran";
    QFile f(mark);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), checkedMark);
    // The next start checks the name again: the other user's link is refused.
    g_swap.armed = false;
    EXPECT_NE(start(), 0);
  }
  tessaly::files::setBetweenLookAndUse(nullptr);
  close(here);
}

// A program the service starts finds its helpers (a compressor, an
// interpreter through env, a mail program's tools) only in the system's
// folders no other user may write: never in a folder of the service's own
// PATH, whoever owns it. A name is looked up there too.
TEST(Launcher, AStartedProgramGetsAPathOfFoldersNoOtherUserMayWrite) {
  QTemporaryDir dir;
  const QString first = dir.path() + "/first";
  ASSERT_TRUE(QDir().mkpath(first));
  const QString ran = dir.path() + "/ran";
  for (const char* name : {"gzip", "cat", "env", "printenv", "only-here"}) {
    QFile helper(first + "/" + name);
    ASSERT_TRUE(helper.open(QIODevice::WriteOnly));
    helper.write(QString("#!/bin/sh\necho %1 >> '%2'\n").arg(name, ran).toLocal8Bit());
    helper.close();
    helper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  const QByteArray savedPath = qgetenv("PATH");
  qputenv("PATH", QFile::encodeName(first) + ":" + savedPath);
  const QString program = dir.path() + "/program";
  QFile script(program);
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  // Its PATH, then helpers looked up by name, as a program's own would be.
  script.write("#!/bin/sh\nprintf '%s' \"$PATH\" > \"$1\"\necho x | gzip | cat > /dev/null\nenv true\n");
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QString out = dir.path() + "/path";
  auto launcher = p::createLinuxLauncher();
  const int waited = launcher->runProgram(program, {out}, dir.path(), 5000, 5000);
  const int byName = launcher->startProgram("only-here", {});
  qputenv("PATH", savedPath);
  EXPECT_EQ(waited, 0);
  EXPECT_NE(byName, 0) << "a name was looked up in the service's own PATH";
  QFile given(out);
  ASSERT_TRUE(given.open(QIODevice::ReadOnly));
  const QString path = QString::fromLocal8Bit(given.readAll());
  EXPECT_EQ(path, tessaly::files::trustedProgramFolders().join(':'));
  EXPECT_FALSE(path.isEmpty());
  // Each a folder of root's (or this user's) that neither its group nor
  // everyone may write, as is each folder above it.
  for (const QString& folder : path.split(':')) {
    SCOPED_TRACE(folder.toStdString());
    for (QString at = QFileInfo(folder).canonicalFilePath(); !at.isEmpty(); at = at == "/" ? QString() : QFileInfo(at).path()) {
      struct stat st;
      ASSERT_EQ(stat(QFile::encodeName(at).constData(), &st), 0);
      EXPECT_TRUE(st.st_uid == 0 || st.st_uid == geteuid()) << at.toStdString();
      EXPECT_EQ(st.st_mode & 022, 0u) << at.toStdString();
    }
  }
  EXPECT_FALSE(QFileInfo::exists(ran)) << "a helper of the service's PATH ran";
}

TEST(Launcher, RecordingLauncherKeepsRequestsAndReportsItsResult) {
  auto owned = std::make_unique<p::RecordingLauncher>();
  p::RecordingLauncher* rec = owned.get();
  p::installLauncher(std::move(owned));
  using Kind = p::RecordingLauncher::Request::Kind;
  EXPECT_EQ(p::launcher().startProgram(QStringLiteral("/opt/app"), {QStringLiteral("-redpen")}), 0);
  rec->setResult(2);
  EXPECT_EQ(p::launcher().openDocument(QStringLiteral("a.pkg")), 2);
  EXPECT_EQ(p::launcher().openBrowser(QString()), 2);
  const std::vector<p::RecordingLauncher::Request> expect = {
      {Kind::StartProgram, QStringLiteral("/opt/app"), {QStringLiteral("-redpen")}},
      {Kind::OpenDocument, QStringLiteral("a.pkg"), {}},
      {Kind::OpenBrowser, QString(), {}}};
  EXPECT_EQ(rec->requests(), expect);
  p::installLauncher(nullptr);
}

namespace {

// A script in a folder of its own: it writes its process id to "pid" (and,
// when it forks, its child's to "child") once it runs.
class QuitScript {
 public:
  explicit QuitScript(const char* body) {
    path_ = dir_.path() + "/mail program.sh";
    QFile f(path_);
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray("#!/bin/sh\ncd \"$(dirname \"$0\")\"\n") + body);
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  QString program() const { return path_; }
  QString folder() const { return dir_.path(); }
  // The process id it wrote to name ("pid", "child"), 0 until then.
  qint64 written(const char* name) const {
    QFile f(dir_.path() + "/" + name);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray text = f.readAll();
    return text.endsWith('\n') ? text.trimmed().toLongLong() : 0;
  }

 private:
  QTemporaryDir dir_;
  QString path_;
};

// True when the process has gone (or is a zombie left for its parent).
bool gone(qint64 pid) {
  QFile stat(QString("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray text = stat.readAll();
  const int close = text.lastIndexOf(')');
  return close >= 0 && close + 2 < text.size() && text.at(close + 2) == 'Z';
}

const char kForks[] = "sleep 300 &\necho $! > child\necho $$ > pid\nwait\n";

// Holds the launcher between a program's start and its registration (its
// hook) until released: by the test once the quit's step is over, or by the
// fixture when the test left early.
class StartHold {
 public:
  void arrive() {
    std::unique_lock<std::mutex> lock(mutex_);
    started_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  }
  // Whether the launcher arrived within the wait.
  bool arrived() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(tessaly::test::kWaitMs), [this] { return started_; });
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  bool released() {
    std::lock_guard<std::mutex> lock(mutex_);
    return released_;
  }
  // For the next call (none is held any more).
  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = released_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool released_ = false;
};

class LauncherQuit : public ::testing::Test {
 protected:
  void TearDown() override {
    // A test that left early leaves its call waiting: it is ended before
    // the launcher's state is put back for the next test.
    runner_.end();
    p::setProgramStartedHookForTesting(nullptr);
    p::allowProgramsAfterQuitForTesting();
    for (qint64 pid : started_)
      if (pid > 0 && !gone(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  // The test's script, the fixture's: the launcher's hook may read it until
  // the call has returned, however the test ends.
  const QuitScript& script(const char* body) {
    script_ = std::make_unique<QuitScript>(body);
    return *script_;
  }
  // runProgram of the script on a thread of its own, as the peers' worker
  // runs it; its result once it has returned.
  void run(int finishWaitMs = 60000) {
    returned_ = false;
    runner_.start([this, finishWaitMs] {
      result_ = launcher_->runProgram(script_->program(), {"secret"}, script_->folder(), 5000, finishWaitMs);
      returned_ = true;
    });
  }
  // Whether the call returned within the wait; when it did not, it is
  // ended so that its thread can be joined.
  bool returned() {
    const bool done = tessaly::test::waitUntil([this] { return returned_.load(); });
    if (!done) endTheCall();
    runner_.join();
    return done;
  }
  // What keeps the call waiting is ended: the hold released, the script's
  // processes killed, and the quit's step, which ends a program not yet
  // seen by the test.
  void endTheCall() {
    hold_.release();
    if (script_) {
      for (const char* name : {"child", "pid"})
        if (script_->written(name) > 0) ::kill(static_cast<pid_t>(script_->written(name)), SIGKILL);
    }
    p::endProgramsForQuit();
  }
  void keep(qint64 pid) { started_.push_back(pid); }

  std::unique_ptr<p::Launcher> launcher_ = p::createLinuxLauncher();
  std::unique_ptr<QuitScript> script_;
  StartHold hold_;
  std::atomic<bool> returned_{false};
  std::atomic<int> result_{0};
  std::vector<qint64> started_;
  // Last: it ends before what its call uses goes.
  tessaly::test::EndingThread runner_{"the call of runProgram", [this] { endTheCall(); }};
};

// Whenever its start falls against the quit's step, the program does not
// outlive it, nor do the children it forked; the waiting call returns at once
// (its own wait is a minute).
TEST_F(LauncherQuit, NoProgramOutlivesTheQuitWhereverItsStartFalls) {
  struct Case {
    const char* name;
    const char* body;
    enum When { Before, BetweenStartAndRegistration, WhileItRuns } when;
    int result;
  };
  const Case cases[] = {
      {"started after the quit began", "echo $$ > pid\nexec sleep 300\n", Case::Before, p::kRunNotStarted},
      {"the quit between its start and its registration", "echo $$ > pid\nexec sleep 300\n",
       Case::BetweenStartAndRegistration, p::kRunCrashed},
      {"it ignores SIGTERM", "trap '' TERM\necho $$ > pid\nwhile :; do sleep 1; done\n", Case::WhileItRuns,
       p::kRunCrashed},
      {"it forked a child", kForks, Case::WhileItRuns, p::kRunCrashed},
      {"it forked a child, the quit between its start and its registration", kForks,
       Case::BetweenStartAndRegistration, p::kRunCrashed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QuitScript& script = this->script(c.body);
    hold_.reset();
    if (c.when == Case::BetweenStartAndRegistration) {
      // The launcher is held between the two until the quit's step is over.
      p::setProgramStartedHookForTesting([this](qint64) { hold_.arrive(); });
    }
    if (c.when == Case::Before) p::endProgramsForQuit();
    run();
    if (c.when == Case::BetweenStartAndRegistration) {
      ASSERT_TRUE(hold_.arrived()) << "not started";
    }
    if (c.when != Case::Before) {
      // The program has begun to run (its pid written) before the quit's step.
      ASSERT_TRUE(tessaly::test::waitUntil([&] { return script.written("pid") != 0; })) << "the program never ran";
      if (std::strcmp(c.body, kForks) == 0) {
        ASSERT_TRUE(tessaly::test::waitUntil([&] { return script.written("child") != 0; }));
      }
      keep(script.written("pid"));
      keep(script.written("child"));
      p::endProgramsForQuit();
    }
    hold_.release();
    ASSERT_TRUE(returned()) << "the call still waits for the program";
    EXPECT_EQ(result_.load(), c.result);
    if (c.when == Case::Before) {
      EXPECT_EQ(script.written("pid"), 0) << "a program was started after the quit began";
    } else {
      EXPECT_TRUE(tessaly::test::waitUntil([&] { return gone(script.written("pid")); })) << "the program outlived the quit";
      if (script.written("child") != 0) {
        EXPECT_TRUE(tessaly::test::waitUntil([&] { return gone(script.written("child")); }))
            << "its child outlived the quit";
      }
    }
    p::setProgramStartedHookForTesting(nullptr);
    p::allowProgramsAfterQuitForTesting();
  }
}

// A program whose time is up is ended with the children it forked, not only
// itself: one left behind would outlive the service. Its time is counted
// from once it has forked and written both ids (the launcher held at its
// start until then), so that a busy machine's slow fork cannot use it up
// first. The program never ends by itself: any time runs out, and a short
// one keeps the test quick.
TEST_F(LauncherQuit, AProgramOutOfTimeEndsWithItsChildren) {
  constexpr int kProgramTimeMs = 300;
  const QuitScript& script = this->script(kForks);
  p::setProgramStartedHookForTesting([this](qint64) {
    tessaly::test::waitUntil(
        [this] { return (script_->written("child") != 0 && script_->written("pid") != 0) || hold_.released(); });
  });
  run(kProgramTimeMs);
  ASSERT_TRUE(tessaly::test::waitUntil([&] { return script.written("child") != 0 && script.written("pid") != 0; }))
      << "the program never forked";
  keep(script.written("pid"));
  keep(script.written("child"));
  ASSERT_TRUE(returned());
  EXPECT_EQ(result_.load(), p::kRunNotEnded);
  EXPECT_TRUE(tessaly::test::waitUntil([&] { return gone(script.written("child")); })) << "its child outlived it";
}

// Once the quit has begun, nothing is started by any of the launcher's ways:
// the programs it starts detached as well.
TEST_F(LauncherQuit, AfterTheQuitBeganNothingStarts) {
  ArgvRecorder recorder;
  auto launcher = p::createLinuxLauncher(recorder.program());
  p::endProgramsForQuit();
  EXPECT_NE(launcher->startProgram(recorder.program(), {"x"}), 0);
  EXPECT_NE(launcher->openDocument(QStringLiteral("http://127.0.0.1:9/")), 0);
  EXPECT_NE(launcher->openBrowser(QString()), 0);
  QStringList got;
  EXPECT_FALSE(recorder.arguments(got, 300)) << "a program was started after the quit began";
  p::allowProgramsAfterQuitForTesting();
  ASSERT_EQ(launcher->startProgram(recorder.program(), {"x"}), 0);
  ASSERT_TRUE(recorder.arguments(got));
  EXPECT_EQ(got, QStringList{"x"});
}

}  // namespace
