// A member of the settings folder's group (or anyone, in a folder anyone
// may write) who puts an entry of their own at serverconfig.dat for a
// moment during a start, and puts the user's file back after: walked at
// every moment the start looks at that name before it uses it (the gate's
// seam), with each entry a racer may put there (a file of the racer's, a
// link, a FIFO, another file of the user's own), against one oracle: the
// user's own valid file is never renamed, moved or overwritten (its inode
// and its bytes stay at its name, through the start and its quit's save),
// and the start runs on the user's values. The start runs as a member of
// the group, not as root, at whatever link protection the kernel has.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <cstring>
#include <string>
#include <vector>

#include "Base/FileAccess.h"
#include "Settings/ConfigFolders.h"
#include "Settings/DefaultSettings.h"
#include "Settings/SettingsFile.h"
#include "Settings/SettingsGlobals.h"
#include "support/GuiTestSupport.h"
#include "support/LangFiles.h"
#include "support/OtherUsersProcess.h"
#include "support/SettingsSnapshot.h"
#include "support/TempAppRoot.h"

using namespace tessaly::test;

namespace {

// The user who starts the service and the racer: both members of the
// folder's group.
constexpr uid_t kUser = 4501, kRacer = 4502;
constexpr gid_t kGroup = 4500;
// The user's value of CONNECTION/port, which no default holds.
constexpr int kUsersPort = 9;

// What the racer puts at the name.
enum class Entry { RacersFile, Link, Fifo, UsersOtherFile };
const Entry kEntries[] = {Entry::RacersFile, Entry::Link, Entry::Fifo, Entry::UsersOtherFile};

const char* NameOf(Entry entry) {
  switch (entry) {
    case Entry::RacersFile: return "a file of the racer's";
    case Entry::Link: return "the racer's link to another file of the user's";
    case Entry::Fifo: return "the racer's FIFO";
    case Entry::UsersOtherFile: return "another file of the user's";
  }
  return "?";
}

// How the settings folder is shared: with its group (setgid, root's), with
// everyone.
enum class Sharing { Group, Everyone };

int PortIn(const QByteArray& bytes) {
  const QRegularExpressionMatch m = QRegularExpression("\\[CONNECTION\\][^\\[]*\\nport=(-?\\d+)").match(bytes);
  return m.hasMatch() ? m.captured(1).toInt() : -100000;
}

QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool SwitchTo(uid_t uid) {
  const gid_t group = kGroup;
  return setgroups(1, &group) == 0 && setresgid(kGroup, kGroup, kGroup) == 0 && setresuid(uid, uid, uid) == 0;
}

// The racer: a process of the member's own that, asked, moves the user's
// file aside (into a folder of the racer's) and puts its entry at the name,
// or puts the user's file back; it answers whether it could.
class Racer {
 public:
  Racer(const std::string& name, const std::string& held, const std::string& usersOther)
      : process_([] { umask(0); return SwitchTo(kRacer); },
                 [name, held, usersOther](const std::string& what) {
                   return what.size() == 1 && act(what[0], name, held, usersOther);
                 }) {}
  bool ok() const { return process_.ok(); }
  const std::string& why() const { return process_.why(); }
  // 'F', 'L', 'P', 'U': puts that entry in; 'B': puts the user's file back.
  bool ask(char what) const { return process_.ask(std::string(1, what)) == OtherUsersProcess::Acted; }
  static char letterOf(Entry entry) {
    switch (entry) {
      case Entry::RacersFile: return 'F';
      case Entry::Link: return 'L';
      case Entry::Fifo: return 'P';
      case Entry::UsersOtherFile: return 'U';
    }
    return '?';
  }

 private:
  static bool act(char what, const std::string& name, const std::string& held, const std::string& usersOther) {
    if (what == 'B') {
      // The racer's entry goes (the user's other file back to its name).
      struct stat st;
      if (lstat(name.c_str(), &st) == 0) {
        const bool other = lstat(usersOther.c_str(), &st) != 0;
        if (other ? rename(name.c_str(), usersOther.c_str()) != 0 : unlink(name.c_str()) != 0) return false;
      }
      return rename(held.c_str(), name.c_str()) == 0;
    }
    if (rename(name.c_str(), held.c_str()) != 0) return false;
    switch (what) {
      case 'F': {
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
        const char text[] = "[CONNECTION]\nport=1\n";
        const bool written = fd >= 0 && write(fd, text, sizeof text - 1) == static_cast<ssize_t>(sizeof text - 1);
        if (fd >= 0) close(fd);
        return written;
      }
      case 'L': return symlink(usersOther.c_str(), name.c_str()) == 0;
      case 'P': return mkfifo(name.c_str(), 0666) == 0;
      case 'U': return rename(usersOther.c_str(), name.c_str()) == 0;
    }
    return false;
  }

  OtherUsersProcess process_;
};

// The start's end of the seam: at the moment counted (the start's looks at
// the settings file's name, in order) the racer puts its entry in, and at
// the next look (or the start's end) the user's file back.
struct Race {
  const Racer* racer = nullptr;
  char entry = 0;
  int at = -1;  // the moment raced; -1 counts the moments only
  int moments = 0;
  bool placed = false;
  bool placedOnce = false;
  bool failed = false;
};
Race g_race;

void RaceAtLook(const char* path) {
  const char* slash = strrchr(path, '/');
  if (strcmp(slash == nullptr ? path : slash + 1, "serverconfig.dat") != 0) return;
  const int moment = g_race.moments++;
  if (g_race.placed) {
    if (!g_race.racer->ask('B')) g_race.failed = true;
    g_race.placed = false;
  }
  if (moment == g_race.at) {
    g_race.placed = g_race.racer->ask(g_race.entry);
    g_race.placedOnce = g_race.placed;
    if (!g_race.placed) g_race.failed = true;
  }
}

class StartSettingsRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureApplication();
    initialSettings().restore();
    savedConfig_ = g_szConfigPath;
    root_.writeFile("Config/lang.dat", shippedLang());
    // The user's settings, as a quit of this build writes them.
    ASSERT_EQ(SetConfigInfo(settingsFile().toLocal8Bit().constData()), 0);
    QString text = QString::fromLatin1(ReadBytes(settingsFile()));
    text.replace(QRegularExpression("\\nport=[^\\n]*\\n"), QString("\nport=%1\n").arg(kUsersPort));
    users_ = text.toLatin1();
    ASSERT_EQ(PortIn(users_), kUsersPort);
    ASSERT_TRUE(QDir().mkpath(racersFolder()));
    ASSERT_EQ(::chown(QFile::encodeName(racersFolder()).constData(), kRacer, kGroup), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(root_.path()).constData(), 0755), 0);
  }
  void TearDown() override {
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", savedConfig_.constData());
    initialSettings().restore();
  }
  QString settingsFile() const { return root_.configDir() + "/serverconfig.dat"; }
  QString usersOtherFile() const { return root_.configDir() + "/wifi.ini"; }
  QString racersFolder() const { return root_.path() + "/racer"; }

  // The folder shared so, holding the user's settings file and another INI
  // file of the user's, both the user's own as the gate leaves them.
  void Prepare(Sharing sharing) {
    const QByteArray config = QFile::encodeName(root_.configDir());
    ASSERT_EQ(::chown(config.constData(), 0, kGroup), 0);
    ASSERT_EQ(::chmod(config.constData(), sharing == Sharing::Group ? 02775 : 0777), 0);
    QDir dir(root_.configDir());
    for (const QString& name : dir.entryList(QDir::Files | QDir::System | QDir::Hidden)) {
      if (name != "lang.dat") QFile::remove(dir.filePath(name));
    }
    for (const auto& file : {std::make_pair(settingsFile(), users_),
                             std::make_pair(usersOtherFile(), QByteArray("[wifi-security]\npsk=secret\n"))}) {
      root_.writeFile(QDir(root_.path()).relativeFilePath(file.first), file.second);
      const QByteArray name = QFile::encodeName(file.first);
      ASSERT_EQ(::chown(name.constData(), kUser, kGroup), 0);
      ASSERT_EQ(::chmod(name.constData(), 0664), 0);
    }
  }

  // One start and its quit's save as the user, with the racer at moment at
  // (-1: none); what went wrong against the oracle, and the moments the
  // start looked at the name.
  QStringList StartRacedAt(const Racer& racer, Entry entry, int at, int& moments) {
    struct stat before;
    if (::lstat(QFile::encodeName(settingsFile()).constData(), &before) != 0) return {"no settings file to start with"};
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {"no pipe"};
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      signal(SIGPIPE, SIG_IGN);
      if (!SwitchTo(kUser)) _exit(3);
      g_race = Race();
      g_race.racer = &racer;
      g_race.entry = Racer::letterOf(entry);
      g_race.at = at;
      tessaly::files::setBetweenLookAndUse(RaceAtLook);
      QString report;
      bool toldTrue = false;
      {
        ModalCloser closer;
        const int made = CreateConfigFile();
        const int folder = SetConfigDirPath();
        const int read = ReadCfgValue();
        if (g_race.placed && !racer.ask('B')) g_race.failed = true;
        tessaly::files::setBetweenLookAndUse(nullptr);
        // A start may end (and no quit saves) where the racer's entry stays
        // at the name for the rest of it (the gate refuses a link or a FIFO
        // without a look before its use: nothing more tells the racer to
        // put the file back), if its one box names the settings file and
        // what is there.
        toldTrue = read == -1 && closer.texts.size() == 1 &&
                              closer.texts[0].startsWith("Fatal Error!The settings file " + settingsFile() + " ") &&
                              closer.texts[0].contains(entry == Entry::Fifo ? "FIFO" : "link");
        if (!toldTrue && (made != 0 || folder != 0 || read != 0))
          report += QString("the start failed (%1 %2 %3): %4\n").arg(made).arg(folder).arg(read).arg(closer.texts.join(" | "));
        // The very file of the user's stands at its name, as it was.
        struct stat now;
        if (::lstat(QFile::encodeName(settingsFile()).constData(), &now) != 0 || now.st_ino != before.st_ino ||
            ReadBytes(settingsFile()) != users_)
          report += "after the start the user's settings file is no longer at its name as it was\n";
        if (!toldTrue && g_stPreConInfo.port != kUsersPort)
          report += QString("the start runs on port %1, not the user's %2; boxes: %3\n")
                        .arg(g_stPreConInfo.port)
                        .arg(kUsersPort)
                        .arg(closer.texts.join(" | "));
      }
      if (!toldTrue && !SaveQuitSettings(settingsFile().toLocal8Bit().constData())) report += "the quit's save failed\n";
      if (at >= 0 && !g_race.placedOnce) report += "the race did not happen\n";
      if (g_race.failed) report += "the racer could not act\n";
      report += QString("moments %1\n").arg(g_race.moments);
      const QByteArray out = report.toUtf8();
      (void)!write(fds[1], out.constData(), static_cast<size_t>(out.size()));
      _exit(0);
    }
    close(fds[1]);
    QByteArray out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<int>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    QStringList wrong;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) wrong << QString("the start's process ended with status %1").arg(status);
    for (const QString& line : QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts)) {
      if (line.startsWith("moments "))
        moments = line.mid(8).toInt();
      else
        wrong << line;
    }
    // The quit's save rewrote the file, never with other values.
    const QByteArray now = ReadBytes(settingsFile());
    if (PortIn(now) != kUsersPort) wrong << QString("the settings file holds port %1").arg(PortIn(now));
    for (const QString& name : QDir(root_.configDir()).entryList(QDir::Files | QDir::System | QDir::Hidden)) {
      if (name.startsWith("serverconfig.dat.") && PortIn(ReadBytes(root_.configDir() + "/" + name)) == kUsersPort)
        wrong << "the user's settings were set aside as " + name;
    }
    return wrong;
  }

  TempAppRoot root_;
  QByteArray users_;
  QByteArray savedConfig_;
};

TEST_F(StartSettingsRaceTest, AnEntryPutAtTheSettingsFileForAMomentNeverCostsTheUserTheirFile) {
  if (geteuid() != 0) GTEST_SKIP() << "making the user and the racer needs root";
  const std::string held = QFile::encodeName(racersFolder() + "/held").toStdString();
  const Racer racer(QFile::encodeName(settingsFile()).toStdString(), held,
                    QFile::encodeName(usersOtherFile()).toStdString());
  ASSERT_TRUE(racer.ok()) << "no process of the racer's: " << racer.why();
  QStringList wrong;
  int walked = 0;
  for (const Sharing sharing : {Sharing::Group, Sharing::Everyone}) {
    const QString folder = sharing == Sharing::Group ? "a folder its group may write" : "a folder anyone may write";
    Prepare(sharing);
    int moments = 0;
    for (const QString& w : StartRacedAt(racer, Entry::RacersFile, -1, moments)) wrong << folder + ", no race: " + w;
    // A start that looks at the name fewer times than its three takes
    // (the shipped file's, the load's check of it, the working file's)
    // walks nothing.
    if (moments < 3) wrong << folder + QString(": the start looked at the settings file %1 times").arg(moments);
    for (int at = 0; at < moments; ++at) {
      for (const Entry entry : kEntries) {
        Prepare(sharing);
        int seen = 0;
        for (const QString& w : StartRacedAt(racer, entry, at, seen))
          wrong << folder + QString(", %1 at look %2 of %3: ").arg(NameOf(entry)).arg(at + 1).arg(moments) + w;
        ++walked;
      }
    }
  }
  EXPECT_TRUE(wrong.isEmpty()) << wrong.join("\n").toStdString();
  EXPECT_GE(walked, 24);
}

}  // namespace
