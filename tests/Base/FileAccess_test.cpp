#include "Base/FileAccess.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/CiSkip.h"
#include "support/NoWait.h"
#include "support/SmallDisk.h"

using tessaly::files::Found;

namespace {

QByteArray bytesOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What a name holds, as lstat sees it, for a check that it was left alone.
struct Node {
  mode_t type = 0;
  dev_t rdev = 0;
  std::string linkTarget;
  QByteArray bytes;
  bool exists = false;
};

Node nodeAt(const QString& path) {
  Node n;
  struct stat st;
  const QByteArray name = QFile::encodeName(path);
  if (lstat(name.constData(), &st) != 0) return n;
  n.exists = true;
  n.type = st.st_mode & S_IFMT;
  n.rdev = st.st_rdev;
  if (S_ISLNK(st.st_mode)) {
    char buf[4096];
    const ssize_t len = readlink(name.constData(), buf, sizeof buf);
    if (len > 0) n.linkTarget.assign(buf, static_cast<size_t>(len));
  } else if (S_ISREG(st.st_mode)) {
    n.bytes = bytesOf(path);
  }
  return n;
}

bool sameNode(const Node& a, const Node& b) {
  return a.exists == b.exists && a.type == b.type && a.rdev == b.rdev && a.linkTarget == b.linkTarget &&
         a.bytes == b.bytes;
}

// The unreadable file: root reads every file, so the three calls run in a
// child that has given up root for nobody; elsewhere the file's mode does.
struct Outcome {
  Found read = Found::Missing;
  std::string readWhy;
  Found write = Found::Missing;
  std::string writeWhy;
  bool replaced = false;
  std::string replaceWhy;
};

Outcome runCalls(const QString& path) {
  Outcome o;
  const QByteArray name = QFile::encodeName(path);
  {
    const tessaly::files::OpenFile f = tessaly::files::openForReading(name.constData());
    o.read = f.found();
    o.readWhy = f.why();
  }
  {
    const tessaly::files::OpenFile f = tessaly::files::openForWriting(name.constData(), tessaly::files::Write::Append);
    o.write = f.found();
    o.writeWhy = f.why();
  }
  QString why;
  o.replaced = tessaly::files::replaceFile(path, "new bytes\n", &why);
  o.replaceWhy = why.toStdString();
  return o;
}

// The three calls in a child process that runs as user uid with group gid
// and the supplementary groups (root: as root).
Outcome runCallsAs(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const QString& path) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    char text[1024];
    if (uid != 0 && (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(2);
    const Outcome o = runCalls(path);
    const int n = snprintf(text, sizeof text, "%d\n%s\n%d\n%s\n%d\n%s\n", static_cast<int>(o.read), o.readWhy.c_str(),
                           static_cast<int>(o.write), o.writeWhy.c_str(), o.replaced ? 1 : 0, o.replaceWhy.c_str());
    (void)!write(fds[1], text, static_cast<size_t>(n));
    _exit(0);
  }
  close(fds[1]);
  QByteArray text;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<int>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  const QList<QByteArray> parts = text.split('\n');
  Outcome o;
  if (parts.size() < 6) return o;
  o.read = static_cast<Found>(parts[0].toInt());
  o.readWhy = parts[1].toStdString();
  o.write = static_cast<Found>(parts[2].toInt());
  o.writeWhy = parts[3].toStdString();
  o.replaced = parts[4] == "1";
  o.replaceWhy = parts[5].toStdString();
  return o;
}

const char* foundName(Found f) {
  switch (f) {
    case Found::Regular: return "Regular";
    case Found::Missing: return "Missing";
    case Found::Refused: return "Refused";
    case Found::Failed: return "Failed";
  }
  return "?";
}

class FileAccessTest : public ::testing::Test {
 public:
  QString path(const QString& name) const { return dir_.path() + "/" + name; }
  void writeFile(const QString& name, const QByteArray& bytes) const {
    QFile f(path(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
  }
  // A device node with /dev/full's numbers, made here (root only); false
  // where it cannot be made.
  bool makeDevice(const QString& name) const {
    return mknod(QFile::encodeName(path(name)).constData(), S_IFCHR | 0666, makedev(1, 7)) == 0;
  }
  bool makeFifo(const QString& name) const { return mkfifo(QFile::encodeName(path(name)).constData(), 0644) == 0; }
  // A socket bound at name and closed: its name stays.
  bool makeSocket(const QString& name) const {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    const QByteArray at = QFile::encodeName(path(name));
    if (fd < 0 || static_cast<size_t>(at.size()) >= sizeof addr.sun_path) return false;
    memcpy(addr.sun_path, at.constData(), static_cast<size_t>(at.size()));
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return bound;
  }

 protected:
  QTemporaryDir dir_;
};

// Every kind of thing a name can hold, through the three calls: what each
// finds, the reason it gives, and that nothing but a regular file (or the
// file a link leads to) is ever changed. None of them waits.
TEST_F(FileAccessTest, OnlyARegularFileIsOpenedOrReplacedAndNoCallWaits) {
  struct Case {
    const char* what;
    std::function<bool(FileAccessTest&, const QString&)> make;  // false: cannot be made here
    Found read;
    const char* readWhy;
    Found write;
    const char* writeWhy;
    bool replaced;  // replaceFile writes the new bytes (at the link's target for a link)
    const char* replaceWhy;
    bool needsRoot;  // made with mknod
  };
  const std::vector<Case> cases = {
      {"a regular file", [](FileAccessTest& t, const QString& n) { t.writeFile(n, "old\n"); return true; },
       Found::Regular, "", Found::Regular, "", true, "", false},
      {"an empty regular file", [](FileAccessTest& t, const QString& n) { t.writeFile(n, ""); return true; },
       Found::Regular, "", Found::Regular, "", true, "", false},
      {"nothing", [](FileAccessTest&, const QString&) { return true; }, Found::Missing, "does not exist",
       Found::Regular, "", true, "", false},
      {"a FIFO",
       [](FileAccessTest& t, const QString& n) { return t.makeFifo(n); },
       Found::Refused, "is a FIFO", Found::Refused, "is a FIFO", false, "is a FIFO", false},
      {"a directory", [](FileAccessTest& t, const QString& n) { return QDir().mkdir(t.path(n)); }, Found::Refused,
       "is a directory", Found::Refused, "is a directory", false, "is a directory", false},
      {"a link to a regular file",
       [](FileAccessTest& t, const QString& n) {
         t.writeFile(n + ".target", "old\n");
         return QFile::link(n + ".target", t.path(n));
       },
       Found::Regular, "", Found::Regular, "", true, "", false},
      {"a link to a device",
       [](FileAccessTest& t, const QString& n) { return t.makeDevice(n + ".full") && QFile::link(n + ".full", t.path(n)); },
       Found::Refused, "is a link to a character device", Found::Refused, "is a link to a character device", false,
       "is a link to a character device", true},
      {"a link to nothing", [](FileAccessTest& t, const QString& n) { return QFile::link(n + ".none", t.path(n)); },
       Found::Missing, "does not exist", Found::Refused, "is a link to nothing", false, "is a link to nothing", false},
      {"a link to a FIFO",
       [](FileAccessTest& t, const QString& n) {
         return t.makeFifo(n + ".fifo") && QFile::link(n + ".fifo", t.path(n));
       },
       Found::Refused, "is a link to a FIFO", Found::Refused, "is a link to a FIFO", false, "is a link to a FIFO",
       false},
      {"a socket",
       [](FileAccessTest& t, const QString& n) { return t.makeSocket(n); },
       Found::Refused, "is a socket", Found::Refused, "is a socket", false, "is a socket", false},
      {"a device node", [](FileAccessTest& t, const QString& n) { return t.makeDevice(n); }, Found::Refused,
       "is a character device", Found::Refused, "is a character device", false, "is a character device", true},
      {"a name below a regular file",
       [](FileAccessTest& t, const QString& n) {
         t.writeFile(n + ".plain", "a file, not a folder\n");
         return true;
       },
       Found::Missing, "does not exist", Found::Failed, "cannot be looked at (Not a directory)", false,
       "cannot be looked at (Not a directory)", false},
  };
  int unavailable = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const QString name = QString("case%1").arg(i);
    if (!c.make(*this, name)) {
      ASSERT_TRUE(c.needsRoot) << "cannot make " << c.what;
      ++unavailable;
      continue;
    }
    const QString at = std::string(c.what) == "a name below a regular file" ? path(name + ".plain/x") : path(name);
    const Node before = nodeAt(at);
    bool returned = false;
    const Outcome o =
        tessaly::test::callWithoutWaiting<Outcome>({at, path(name + ".fifo")}, [&] { return runCalls(at); }, returned);
    ASSERT_TRUE(returned) << "a call waited on " << c.what;
    EXPECT_EQ(foundName(o.read), std::string(foundName(c.read)));
    EXPECT_EQ(o.readWhy, c.read == Found::Regular ? std::string() : std::string(c.readWhy));
    EXPECT_EQ(foundName(o.write), std::string(foundName(c.write)));
    EXPECT_EQ(o.writeWhy, c.write == Found::Regular ? std::string() : std::string(c.writeWhy));
    EXPECT_EQ(o.replaced, c.replaced) << o.replaceWhy;
    if (!c.replaced) {
      EXPECT_EQ(o.replaceWhy, c.replaceWhy);
      EXPECT_TRUE(sameNode(nodeAt(at), before)) << "changed";
      // Nothing was made at the end of a link either, and no new file is
      // left beside it.
      EXPECT_FALSE(QFileInfo::exists(path(name + ".none")));
    } else {
      const Node after = nodeAt(at);
      EXPECT_EQ(after.type, before.exists ? before.type : mode_t(S_IFREG));
      EXPECT_EQ(after.linkTarget, before.linkTarget) << "the link itself was replaced";
      EXPECT_EQ(bytesOf(at), QByteArray("new bytes\n"));
    }
  }
  EXPECT_EQ(QDir(dir_.path()).entryList({".*.new-*"}, QDir::Hidden | QDir::AllEntries | QDir::System), QStringList())
      << "new files left behind";
  if (unavailable > 0) TESSALY_SKIP_OUTSIDE_CI(unavailable << " device cases need the right to make a device node");
}

// A write through a name whose target another user chose: a link on the
// way to a file is followed only where no one but the saver (or root) can
// have chosen where it leads. Each case runs the three calls as its saver
// (a member of a shared group, or root) beside "elsewhere/victim", the
// saver's own file in the saver's own folder, writable by everyone: it is
// written only through a link the saver may trust, and otherwise left as it
// was, the name too. Another user's link is never trusted, whatever its
// folder is now.
TEST_F(FileAccessTest, ALinkIsFollowedOnlyWhereNoOtherUserCanHaveChosenWhereItLeads) {
  if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("links of other users need root to be made");
  constexpr uid_t kSaver = 4301, kOther = 4302, kThird = 4303;
  constexpr gid_t kShared = 4300;
  enum class Lands { Through, Refused };
  struct Layout {
    QString root;
    bool ok = true;
    void folder(const QString& name, uid_t uid, gid_t gid, mode_t mode) {
      const QByteArray at = QFile::encodeName(root + "/" + name);
      ok = ok && mkdir(at.constData(), 0700) == 0 && chown(at.constData(), uid, gid) == 0 && chmod(at.constData(), mode) == 0;
    }
    void link(const QString& name, const char* target, uid_t uid) {
      const QByteArray at = QFile::encodeName(root + "/" + name);
      ok = ok && symlink(target, at.constData()) == 0 && lchown(at.constData(), uid, uid) == 0;
    }
    void hardLink(const QString& from, const QString& name) {
      ok = ok && linkat(AT_FDCWD, QFile::encodeName(root + "/" + from).constData(), AT_FDCWD,
                        QFile::encodeName(root + "/" + name).constData(), 0) == 0;
    }
  };
  // The folder "here" that holds the name.
  struct Here {
    uid_t uid;
    gid_t gid;
    mode_t mode;
  };
  constexpr uid_t kNoLink = static_cast<uid_t>(-1);
  struct Case {
    const char* what;
    uid_t saver;
    Here here;
    uid_t linkOwner;  // of the link "here/name" to "../elsewhere/victim", or kNoLink
    std::function<void(Layout&)> more;  // whatever else the case holds
    Lands lands;
    const char* why;
    const char* name = "here/name";  // the name the calls take
  };
  const char* const kOthers = "is a link that another user may have placed";
  const Here kSavers{kSaver, kSaver, 0755}, kMembers{kSaver, kShared, 0775}, kRoots{0, 0, 0755},
      kRootsShared{0, kShared, 0775}, kSticky{kOther, kOther, 01777};
  const std::vector<Case> cases = {
      {"the saver's own link in the saver's folder", kSaver, kSavers, kSaver, {}, Lands::Through, ""},
      {"root's link in the saver's folder", kSaver, kSavers, 0, {}, Lands::Through, ""},
      {"another member's link in a group-writable folder", kSaver, kMembers, kOther, {}, Lands::Refused, kOthers},
      {"another member's link in a group-writable folder, for root", 0, kMembers, kOther, {}, Lands::Refused, kOthers},
      {"the saver's own link in another member's group-writable folder", kSaver, {kOther, kShared, 0775}, kSaver, {},
       Lands::Through, ""},
      {"root's link given a second name in a group-writable folder", kSaver, kMembers, kNoLink,
       [](Layout& l) {
         l.folder("root", 0, 0, 0755);
         l.link("root/name", "../elsewhere/victim", 0);
         l.hardLink("root/name", "here/name");
       },
       Lands::Refused, kOthers},
      // The owner of a sticky folder could replace the file, but a write
      // through the owner's link would be made with the saver's rights.
      {"the folder owner's link in a sticky world-writable folder, for root", 0, kSticky, kOther, {}, Lands::Refused,
       kOthers},
      {"the saver's own link in another user's sticky folder", kSaver, kSticky, kSaver, {}, Lands::Through, ""},
      {"another user's link in root's folder that no one else may write, for root", 0, kRoots, kOther, {},
       Lands::Refused, kOthers},
      {"another user's link in root's private folder below a group-writable folder, for root", 0, kRootsShared, kNoLink,
       [](Layout& l) {
         l.folder("here/inner", 0, 0, 0755);
         l.link("here/inner/name", "../../elsewhere/victim", kOther);
       },
       Lands::Refused, kOthers, "here/inner/name"},
      {"another user's link reached back up through \"..\" from a group-writable folder, for root", 0, kRoots, kNoLink,
       [](Layout& l) {
         l.folder("shared", 0, kShared, 0775);
         l.folder("shared/down", 0, 0, 0755);
         l.link("here/name", "../elsewhere/victim", kOther);
       },
       Lands::Refused, kOthers, "shared/down/../../here/name"},
      {"a third user's link in a sticky world-writable folder, for root", 0, kSticky, kThird, {}, Lands::Refused, kOthers},
      {"a link in another user's own folder, for root", 0, {kOther, kOther, 0755}, kOther, {}, Lands::Refused, kOthers},
      {"root's link to another member's link in a group-writable folder", 0, kRoots, kNoLink,
       [](Layout& l) {
         l.folder("shared", 0, kShared, 0775);
         l.link("here/name", "../shared/next", 0);
         l.link("shared/next", "../elsewhere/victim", kOther);
       },
       Lands::Refused, kOthers},
      {"root's link to root's link in a group-writable folder", 0, kRoots, kNoLink,
       [](Layout& l) {
         l.folder("shared", 0, kShared, 0775);
         l.link("here/name", "../shared/next", 0);
         l.link("shared/next", "../elsewhere/victim", 0);
       },
       Lands::Through, ""},
      {"a folder on the way that is another member's link", 0, kRootsShared, kNoLink,
       [](Layout& l) { l.link("here/sub", "../elsewhere", kOther); }, Lands::Refused,
       "lies behind a link that another user may have placed", "here/sub/victim"},
      // A second name of another user's file is not used at all: not
      // read, written or replaced (the saver's own is replaced, the
      // enumeration of the rule walks it).
      {"a hard link to another member's file in a group-writable folder", 0, kRootsShared, kNoLink,
       [](Layout& l) {
         l.hardLink("elsewhere/victim", "here/name");
         l.ok = l.ok && lchown(QFile::encodeName(l.root + "/elsewhere/victim").constData(), kOther, kOther) == 0;
       },
       Lands::Refused,
       "has other names, in a folder that others may write"},
  };
  ASSERT_EQ(chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    Layout layout{path(QString("trust%1").arg(i))};
    ASSERT_TRUE(QDir().mkdir(layout.root));
    layout.folder("elsewhere", c.saver, c.saver, 0755);
    const QString victim = layout.root + "/elsewhere/victim";
    {
      QFile f(victim);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("victim\n");
    }
    ASSERT_EQ(chown(QFile::encodeName(victim).constData(), c.saver, c.saver), 0);
    ASSERT_EQ(chmod(QFile::encodeName(victim).constData(), 0666), 0);
    layout.folder("here", c.here.uid, c.here.gid, c.here.mode);
    if (c.linkOwner != kNoLink) layout.link("here/name", "../elsewhere/victim", c.linkOwner);
    if (c.more) c.more(layout);
    ASSERT_TRUE(layout.ok) << strerror(errno);
    const QString name = layout.root + "/" + c.name;
    const Node before = nodeAt(name);
    const Outcome o = runCallsAs(c.saver, c.saver, {kShared}, name);
    switch (c.lands) {
      case Lands::Through:
        EXPECT_EQ(foundName(o.read), std::string("Regular")) << o.readWhy;
        EXPECT_EQ(foundName(o.write), std::string("Regular")) << o.writeWhy;
        EXPECT_TRUE(o.replaced) << o.replaceWhy;
        EXPECT_EQ(bytesOf(victim), QByteArray("new bytes\n"));
        EXPECT_EQ(nodeAt(name).linkTarget, before.linkTarget) << "the link itself was replaced";
        break;
      case Lands::Refused:
        EXPECT_EQ(foundName(o.read), std::string("Refused"));
        EXPECT_EQ(o.readWhy, c.why);
        EXPECT_EQ(foundName(o.write), std::string("Refused"));
        EXPECT_EQ(o.writeWhy, c.why);
        EXPECT_FALSE(o.replaced);
        EXPECT_EQ(o.replaceWhy, c.why);
        EXPECT_EQ(bytesOf(victim), QByteArray("victim\n"));
        EXPECT_TRUE(sameNode(nodeAt(name), before)) << "the name changed";
        break;
    }
  }
}

// A replace that drops the file's group: in a folder its group shares,
// members replace the file in turn (each becomes its owner, as only root
// may give a file away), and it stays the group's with its mode, so that
// the next member may replace it too. Root takes the file (in a folder
// others may write the old owner may be whoever placed it); a set-id bit is
// never passed on.
TEST_F(FileAccessTest, MembersOfAFoldersGroupReplaceAFileInTurnAndItStaysTheGroups) {
  if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("members of a group need root to be made");
  constexpr uid_t kMember = 4311, kOtherMember = 4312;
  constexpr gid_t kShared = 4310;
  ASSERT_EQ(chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
  const QByteArray folder = QFile::encodeName(path("shared"));
  ASSERT_EQ(mkdir(folder.constData(), 0775), 0);
  ASSERT_EQ(chown(folder.constData(), kOtherMember, kShared), 0);
  ASSERT_EQ(chmod(folder.constData(), 0775), 0);
  writeFile("shared/settings", "old\n");
  const QString file = path("shared/settings");
  const QByteArray name = QFile::encodeName(file);
  ASSERT_EQ(chown(name.constData(), kOtherMember, kShared), 0);
  ASSERT_EQ(chmod(name.constData(), 0664), 0);
  struct Turn {
    uid_t saver;
    mode_t modeBefore;  // 0: as the last turn left it
    uid_t owner;
    mode_t mode;
  };
  const std::vector<Turn> turns = {
      {kMember, 0, kMember, 0664},
      {kOtherMember, 0, kOtherMember, 0664},
      {kMember, 0, kMember, 0664},
      // Root keeps no owner in a folder others may write: a file any member
      // placed would stay theirs to change. Nor anything of their file's
      // mode: no set-id bit, no execute bit.
      {0, 06775, 0, 0664},
  };
  for (size_t i = 0; i < turns.size(); ++i) {
    const Turn& t = turns[i];
    SCOPED_TRACE("turn " + std::to_string(i) + " of user " + std::to_string(t.saver));
    if (t.modeBefore != 0) {
      ASSERT_EQ(chmod(name.constData(), t.modeBefore), 0);
    }
    const Outcome o = runCallsAs(t.saver, t.saver, {kShared}, file);
    EXPECT_TRUE(o.replaced) << o.replaceWhy;
    EXPECT_EQ(bytesOf(file), QByteArray("new bytes\n"));
    struct stat st;
    ASSERT_EQ(stat(name.constData(), &st), 0);
    EXPECT_EQ(st.st_uid, t.owner);
    EXPECT_EQ(st.st_gid, kShared) << "the file left the folder's group";
    EXPECT_EQ(st.st_mode & 07777, t.mode);
    writeFile("shared/settings", "old\n");  // in place: owner, group and mode stay
  }
}

// What the name the hook is armed for takes between the look at it and its
// open: made once, by the hook, then disarmed.
std::function<void()> g_swapIn;

void swapOnce(const char*) {
  std::function<void()> swap;
  std::swap(swap, g_swapIn);
  if (swap) swap();
}

// A regular file looked at and then taken over, before the open, by
// something else: a pipe without a writer, a folder, a socket, a device, a
// link to a pipe, a link of another user in this folder that others may
// write. No open waits and none hands out anything but a regular file: what
// came is refused, named, and left as it is.
TEST_F(FileAccessTest, ANameTakenOverBetweenTheLookAndTheOpenIsRefusedWithoutWaiting) {
  using Make = std::function<bool(FileAccessTest&, const QString& name)>;
  struct Case {
    const char* what;
    Make make;  // in place of the file at name
    const char* why;
    bool needsRoot;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [](FileAccessTest& t, const QString& n) { return t.makeFifo(n); }, "is a FIFO", false},
      {"a directory", [](FileAccessTest& t, const QString& n) { return QDir().mkdir(t.path(n)); }, "is a directory",
       false},
      {"a socket",
       [](FileAccessTest& t, const QString& n) { return t.makeSocket(n); },
       "is a socket", false},
      {"a device node", [](FileAccessTest& t, const QString& n) { return t.makeDevice(n); }, "is a character device",
       true},
      {"a link to a FIFO",
       [](FileAccessTest& t, const QString& n) { return t.makeFifo(n + ".fifo") && QFile::link(n + ".fifo", t.path(n)); },
       "is a link to a FIFO", false},
      {"another user's link to a file",
       [](FileAccessTest& t, const QString& n) {
         t.writeFile(n + ".other", "another user's\n");
         const QByteArray at = QFile::encodeName(t.path(n));
         return symlink(QFile::encodeName(n + ".other").constData(), at.constData()) == 0 &&
                lchown(at.constData(), 4302, 4302) == 0;
       },
       "is a link that another user may have placed", true},
  };
  struct Call {
    const char* what;
    std::function<std::pair<Found, std::string>(const QByteArray& name)> open;
  };
  const std::vector<Call> calls = {
      {"read",
       [](const QByteArray& n) {
         const tessaly::files::OpenFile f = tessaly::files::openForReading(n.constData());
         return std::make_pair(f.found(), f.why());
       }},
      {"append",
       [](const QByteArray& n) {
         const tessaly::files::OpenFile f = tessaly::files::openForWriting(n.constData(), tessaly::files::Write::Append);
         return std::make_pair(f.found(), f.why());
       }},
      {"empty",
       [](const QByteArray& n) {
         const tessaly::files::OpenFile f = tessaly::files::openForWriting(n.constData(), tessaly::files::Write::Empty);
         return std::make_pair(f.found(), f.why());
       }},
  };
  // A folder that others may write, where another user's link is not
  // followed.
  ASSERT_EQ(chmod(QFile::encodeName(dir_.path()).constData(), 0775), 0);
  tessaly::files::setBetweenLookAndUse(swapOnce);
  int unavailable = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    for (const Call& call : calls) {
      SCOPED_TRACE(std::string(c.what) + ", " + call.what);
      const QString name = QString("swap%1-%2").arg(i).arg(call.what);
      writeFile(name, "a file\n");
      bool made = true;
      g_swapIn = [&] { made = QFile::remove(path(name)) && c.make(*this, name); };
      bool returned = false;
      const auto [found, why] = tessaly::test::callWithoutWaiting<std::pair<Found, std::string>>(
          {path(name), path(name + ".fifo")}, [&] { return call.open(QFile::encodeName(path(name))); }, returned);
      g_swapIn = nullptr;
      if (!made) {
        ASSERT_TRUE(c.needsRoot) << "cannot make " << c.what;
        ++unavailable;
        continue;
      }
      ASSERT_TRUE(returned) << "the open waited";
      EXPECT_EQ(foundName(found), std::string("Refused"));
      EXPECT_EQ(why, c.why);
      EXPECT_FALSE(QFileInfo(path(name)).isFile() && !QFileInfo(path(name)).isSymLink()) << "a file came back";
      EXPECT_EQ(bytesOf(path(name + ".other")), QFileInfo::exists(path(name + ".other")) ? QByteArray("another user's\n")
                                                                                        : QByteArray());
    }
  }
  tessaly::files::setBetweenLookAndUse(nullptr);
  if (unavailable > 0) TESSALY_SKIP_OUTSIDE_CI(unavailable << " cases need root");
}

// A file with one name at the look, given a second name (a hard link to
// another user's file) before the open: a write in place is judged on what
// was opened, refused, and the other file is neither written nor emptied.
TEST_F(FileAccessTest, AHardLinkSwappedInBetweenTheLookAndTheOpenIsNotWritten) {
  // A folder that others may write, where a second name is refused.
  ASSERT_EQ(chmod(QFile::encodeName(dir_.path()).constData(), 0775), 0);
  writeFile("victim", "another file\n");
  tessaly::files::setBetweenLookAndUse(swapOnce);
  for (const auto how : {tessaly::files::Write::Append, tessaly::files::Write::Empty}) {
    const QString name = path(how == tessaly::files::Write::Append ? "append" : "empty");
    writeFile(QFileInfo(name).fileName(), "a file\n");
    bool made = false;
    g_swapIn = [&] {
      made = QFile::remove(name) && link(QFile::encodeName(path("victim")).constData(), QFile::encodeName(name).constData()) == 0;
    };
    tessaly::files::OpenFile f = tessaly::files::openForWriting(QFile::encodeName(name).constData(), how);
    g_swapIn = nullptr;
    ASSERT_TRUE(made);
    EXPECT_EQ(foundName(f.found()), std::string("Refused"));
    EXPECT_EQ(f.why(), "has other names, in a folder that others may write");
    EXPECT_EQ(bytesOf(path("victim")), QByteArray("another file\n"));
    QFile::remove(name);
  }
  tessaly::files::setBetweenLookAndUse(nullptr);
}

// A replace holds the file it judged and renames over the name only while
// the name still holds that very file: a name given another file between
// the replace's look and its rename (the saver's own, a member's, a second
// name of another user's file) keeps what it was given, and nothing new is
// left beside it. Where the name was taken away, the new file takes it.
TEST_F(FileAccessTest, ANameSwappedBetweenTheReplacesLookAndItsRenameKeepsWhatItWasGiven) {
  constexpr uid_t kMember = 4341, kThird = 4342;
  constexpr gid_t kShared = 4340;
  struct Case {
    const char* what;
    bool shared;  // the folder is root:kShared 2775, else the saver's own
    uid_t owner;  // of the file swapped in
    bool secondName;
    bool needsRoot;
  };
  const std::vector<Case> cases = {
      {"the saver's own other file", false, 0, false, false},
      {"a member's file in a shared folder", true, kMember, false, true},
      {"a second name of a third user's file in a shared folder", true, kThird, true, true},
  };
  tessaly::files::setBetweenLookAndUse(swapOnce);
  int unavailable = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    if (c.needsRoot && geteuid() != 0) {
      ++unavailable;
      continue;
    }
    const QString folder = path(QString("swapped%1").arg(i));
    ASSERT_TRUE(QDir().mkdir(folder));
    if (c.shared) {
      const QByteArray at = QFile::encodeName(folder);
      ASSERT_EQ(chown(at.constData(), 0, kShared), 0);
      ASSERT_EQ(chmod(at.constData(), 02775), 0);
    }
    const QString name = folder + "/settings";
    const QString other = c.secondName ? path(QString("third%1").arg(i)) : folder + "/other";
    writeFile(QString("swapped%1/settings").arg(i), "judged\n");
    {
      QFile f(other);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("given\n") == 6);
    }
    const uid_t owner = c.owner == 0 ? geteuid() : c.owner;
    if (c.owner != 0) {
      ASSERT_EQ(chown(QFile::encodeName(other).constData(), c.owner, c.secondName ? c.owner : kShared), 0);
    }
    bool made = false;
    g_swapIn = [&] {
      const QByteArray from = QFile::encodeName(other), to = QFile::encodeName(name);
      made = c.secondName ? QFile::remove(name) && link(from.constData(), to.constData()) == 0
                          : rename(from.constData(), to.constData()) == 0;
    };
    struct stat given;
    QString why;
    EXPECT_FALSE(tessaly::files::replaceFile(name, "new\n", &why));
    g_swapIn = nullptr;
    ASSERT_TRUE(made);
    EXPECT_EQ(why, "keeps changing while it is replaced");
    EXPECT_EQ(bytesOf(name), QByteArray("given\n"));
    ASSERT_EQ(lstat(QFile::encodeName(name).constData(), &given), 0);
    EXPECT_EQ(given.st_uid, owner);
    EXPECT_EQ(QDir(folder).entryList({".*.new-*"}, QDir::Hidden | QDir::AllEntries | QDir::System), QStringList());
  }
  // Taken away: nothing is there to keep.
  writeFile("gone", "judged\n");
  g_swapIn = [&] { QFile::remove(path("gone")); };
  QString why;
  EXPECT_TRUE(tessaly::files::replaceFile(path("gone"), "new\n", &why)) << why.toStdString();
  g_swapIn = nullptr;
  EXPECT_EQ(bytesOf(path("gone")), QByteArray("new\n"));
  tessaly::files::setBetweenLookAndUse(nullptr);
  if (unavailable > 0) TESSALY_SKIP_OUTSIDE_CI(unavailable << " cases need root to place other users' files");
}

// A rename or a replace given what a caller took at a name acts only while
// the name still holds that very entry: walked over every entry that may
// take the name (the user's other file, a FIFO, a link to the user's other
// file, nothing) at each moment (after the take, before the act's call;
// between the act's look and its use), for both acts. Whatever took the name
// stays as it is, nothing is left beside it, and the act says why; with
// nothing taken in its place, the taken file is acted on.
TEST_F(FileAccessTest, AnActOnWhatWasTakenLeavesWhateverTookTheNameSince) {
  using tessaly::files::TakenFile;
  struct Swap {
    const char* what;
    std::function<bool(FileAccessTest&, const QString&)> make;  // in place of the file at the name
  };
  const std::vector<Swap> swaps = {
      {"nothing", nullptr},
      {"the user's other file",
       [](FileAccessTest& t, const QString& n) { return rename(QFile::encodeName(t.path("other")).constData(), QFile::encodeName(t.path(n)).constData()) == 0; }},
      {"a FIFO", [](FileAccessTest& t, const QString& n) { return t.makeFifo(n); }},
      {"a link to the user's other file",
       [](FileAccessTest& t, const QString& n) { return QFile::link(t.path("other"), t.path(n)); }},
      {"no entry", [](FileAccessTest&, const QString&) { return true; }},
  };
  enum class Act { Rename, Replace };
  tessaly::files::setBetweenLookAndUse(swapOnce);
  for (const Act act : {Act::Rename, Act::Replace}) {
    for (const bool atLook : {false, true}) {
      for (const Swap& swap : swaps) {
        const std::string what = std::string(act == Act::Rename ? "a rename" : "a replace") + ", " + swap.what +
                                 (atLook ? " put in between the act's look and its use" : " put in before the act");
        SCOPED_TRACE(what);
        for (const QString& name : QDir(dir_.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
          QFile::remove(path(name));
        writeFile("taken", "taken\n");
        writeFile("other", "other\n");
        const TakenFile taken = tessaly::files::takeFile(path("taken"), 1024);
        ASSERT_EQ(taken.bytes, QByteArray("taken\n"));
        bool made = true;
        const auto put = [&] {
          if (swap.make) made = QFile::remove(path("taken")) && swap.make(*this, "taken");
        };
        if (atLook) g_swapIn = put; else put();
        QString why;
        const bool done = act == Act::Rename
                              ? tessaly::files::renameFileIfStill(path("taken"), taken.entry, path("aside"), &why)
                              : tessaly::files::replaceFileIfStill(path("taken"), taken.file, "new\n", &why);
        g_swapIn = nullptr;
        ASSERT_TRUE(made);
        struct stat at;
        const bool present = lstat(QFile::encodeName(path("taken")).constData(), &at) == 0;
        const QStringList left = QDir(dir_.path()).entryList({".*"}, QDir::Hidden | QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        EXPECT_EQ(left, QStringList()) << "something was left beside the name";
        if (swap.make == nullptr) {
          EXPECT_TRUE(done) << why.toStdString();
          EXPECT_EQ(bytesOf(path(act == Act::Rename ? "aside" : "taken")), QByteArray(act == Act::Rename ? "taken\n" : "new\n"));
          continue;
        }
        EXPECT_FALSE(done);
        EXPECT_EQ(why, tessaly::files::kNoLongerWhatWasSeen);
        EXPECT_FALSE(QFileInfo::exists(path("aside"))) << "something was renamed";
        EXPECT_EQ(bytesOf(path("aside.unused")), QByteArray());
        if (std::string(swap.what) == "no entry") {
          EXPECT_FALSE(present) << "a file was made where the one taken went";
        } else {
          ASSERT_TRUE(present);
          EXPECT_FALSE(S_ISREG(at.st_mode) && bytesOf(path("taken")) == QByteArray("new\n")) << "what took the name was replaced";
        }
        if (swap.what == std::string("the user's other file")) EXPECT_EQ(bytesOf(path("taken")), QByteArray("other\n"));
      }
    }
  }
  // Nothing taken: a file that came since is not replaced.
  for (const QString& name : QDir(dir_.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
    QFile::remove(path(name));
  const TakenFile none = tessaly::files::takeFile(path("taken"), 1024);
  EXPECT_FALSE(none.entry.present);
  writeFile("taken", "came since\n");
  QString why;
  EXPECT_FALSE(tessaly::files::replaceFileIfStill(path("taken"), none.file, "new\n", &why));
  EXPECT_EQ(bytesOf(path("taken")), QByteArray("came since\n"));
  tessaly::files::setBetweenLookAndUse(nullptr);
}

// A folder taken through the gate is an entry taken like any other, and
// keeps whether another user could have put another folder in the way to
// it: Folder::open, sub, make (of a folder that is there) and holding, on
// paths through a folder others may write, another user's link or another
// user's folder. Inside a folder reached through a folder others may
// write, another user's link is refused even where that folder itself is
// root's and private.
TEST_F(FileAccessTest, AFolderTakenThroughTheGateIsJudgedWithTheWayToIt) {
  if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("other users' folders and links need root to be made");
  constexpr uid_t kMember = 4351, kOther = 4352;
  constexpr gid_t kShared = 4350;
  ASSERT_EQ(chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
  const auto folder = [this](const QString& name, uid_t uid, gid_t gid, mode_t mode) {
    const QByteArray at = QFile::encodeName(path(name));
    return mkdir(at.constData(), 0700) == 0 && chown(at.constData(), uid, gid) == 0 && chmod(at.constData(), mode) == 0;
  };
  const auto linkAs = [this](const QString& name, const QString& target, uid_t uid) {
    const QByteArray at = QFile::encodeName(path(name));
    return symlink(QFile::encodeName(path(target)).constData(), at.constData()) == 0 && lchown(at.constData(), uid, uid) == 0;
  };
  // shared: root:kShared 2775, holding a member's folder, another user's
  // folder (not of the group), root's private folder and another user's
  // link to a folder. mine: root's private folder beside it.
  ASSERT_TRUE(folder("shared", 0, kShared, 02775));
  ASSERT_TRUE(folder("shared/members", kMember, kShared, 0755));
  ASSERT_TRUE(folder("shared/theirs", kOther, kOther, 0755));
  ASSERT_TRUE(folder("shared/private", 0, 0, 0755));
  ASSERT_TRUE(folder("mine", 0, 0, 0755));
  ASSERT_TRUE(folder("mine/private", 0, 0, 0755));
  ASSERT_TRUE(linkAs("shared/link", "mine", kOther));
  // In each private folder: another user's link to a file, followed in
  // neither.
  writeFile("mine/file", "a file\n");
  ASSERT_TRUE(linkAs("shared/private/name", "mine/file", kOther));
  ASSERT_TRUE(linkAs("mine/private/name", "mine/file", kOther));
  using tessaly::files::Folder;
  struct Case {
    const char* what;
    std::function<Folder()> take;
    const char* why;  // empty: taken
    const char* linkRead;  // for a folder taken: what a read of "name" in it says ("" read)
  };
  const char* const kTheirs = "is another user's, placed where they may not replace this user's files";
  const char* const kLinkOfOthers = "is a link that another user may have placed";
  const std::vector<Case> cases = {
      {"open: a member's folder in a shared folder", [&] { return Folder::open(path("shared/members")); }, "", nullptr},
      {"open: another user's folder in a shared folder", [&] { return Folder::open(path("shared/theirs")); }, kTheirs,
       nullptr},
      {"sub: another user's folder in a shared folder", [&] { return Folder::open(path("shared")).sub("theirs"); },
       kTheirs, nullptr},
      {"make: another user's folder that is there", [&] { return Folder::make(path("shared/theirs")); }, kTheirs,
       nullptr},
      {"holding: a name in another user's folder", [&] {
         std::string name;
         return Folder::holding(path("shared/theirs/name"), name);
       },
       "lies in another user's folder, placed where they may not replace this user's files", nullptr},
      {"open: behind another user's link", [&] { return Folder::open(path("shared/link/private")); },
       "lies behind a link that another user may have placed", nullptr},
      {"open: another user's link itself", [&] { return Folder::open(path("shared/link")); }, kLinkOfOthers, nullptr},
      {"open: root's folder in a shared folder", [&] { return Folder::open(path("shared/private")); }, "",
       kLinkOfOthers},
      {"sub: root's folder in a shared folder", [&] { return Folder::open(path("shared")).sub("private"); }, "",
       kLinkOfOthers},
      {"make: root's folder that is there in a shared folder", [&] { return Folder::make(path("shared/private")); },
       "", kLinkOfOthers},
      {"holding: a name in root's folder in a shared folder", [&] {
         std::string name;
         return Folder::holding(path("shared/private/name"), name);
       },
       "", kLinkOfOthers},
      {"open: root's folder reached through root's own", [&] { return Folder::open(path("mine/private")); }, "",
       kLinkOfOthers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Folder taken = c.take();
    EXPECT_EQ(taken.ok(), std::string(c.why).empty());
    EXPECT_EQ(taken.why(), c.why);
    if (!taken.ok() || c.linkRead == nullptr) continue;
    const tessaly::files::OpenFile read = taken.openForReading("name");
    EXPECT_EQ(read.why(), c.linkRead);
  }
}

// The name of the new file beside a replaced one, and of a file made
// unique, is one no one can foresee: two processes forked from one state
// pick names whose random parts differ.
TEST_F(FileAccessTest, NewNamesBesideAFileCannotBeForeseenFromTheProcesssState) {
  struct Call {
    const char* what;
    std::function<std::string(const QString& folder)> name;  // the name picked, in a child
  };
  const std::vector<Call> calls = {
      {"a replace",
       [](const QString& folder) {
         static std::string seen;
         static QString at;
         at = folder;
         tessaly::files::setBetweenLookAndUse([](const char*) {
           const QStringList names = QDir(at).entryList({".settings.new-*"}, QDir::Hidden | QDir::Files);
           seen = names.isEmpty() ? std::string() : names.first().toStdString();
         });
         tessaly::files::replaceFile(folder + "/settings", "new\n");
         tessaly::files::setBetweenLookAndUse(nullptr);
         return seen;
       }},
      {"a unique file",
       [](const QString& folder) {
         std::string name;
         tessaly::files::Folder::open(folder).makeUnique(".probe", name);
         return name;
       }},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.what);
    std::vector<std::string> parts;
    for (int child = 0; child < 2; ++child) {
      const QString folder = path(QString("%1-%2").arg(call.what).arg(child));
      ASSERT_TRUE(QDir().mkdir(folder));
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      const pid_t pid = fork();
      if (pid == 0) {
        close(fds[0]);
        const std::string name = call.name(folder);
        (void)!write(fds[1], name.data(), name.size());
        _exit(0);
      }
      close(fds[1]);
      char buf[256];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      close(fds[0]);
      waitpid(pid, nullptr, 0);
      const std::string name = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
      // ".<name>.new-<process>-<count>-<random>": the part after the last dash.
      ASSERT_NE(name.find(".new-"), std::string::npos) << name;
      parts.push_back(name.substr(name.rfind('-') + 1));
      EXPECT_GE(parts.back().size(), 16u) << name;
    }
    EXPECT_NE(parts[0], parts[1]) << "two processes of one state picked the same random part";
  }
}

// What the gate makes or replaces in a folder others may reach: in a folder
// its group shares, left to that group and writable by it whatever the
// umask (a file made, a file replaced, a folder made); never writable by
// every user after a replace; a replace by root over a file another user
// placed where others may write leaves it root's; a file's ACL survives its
// replacement.
TEST_F(FileAccessTest, WhatIsMadeOrReplacedInASharedFolderStaysTheGroupsAndNoOneElses) {
  if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("other users' files need root to be made");
  constexpr uid_t kMember = 4321, kPlanter = 4322;
  constexpr gid_t kShared = 4320;
  ASSERT_EQ(chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
  enum class Act { MakeFile, ReplaceFile, AppendNew, MakeFolder };
  struct Case {
    const char* what;
    uid_t saver;
    uid_t folderOwner;
    gid_t folderGroup;
    mode_t folderMode;
    mode_t umask;
    Act act;
    uid_t oldOwner;  // of the file there before (ReplaceFile)
    gid_t oldGroup;
    mode_t oldMode;
    uid_t owner;     // after
    gid_t group;
    mode_t mode;
  };
  const std::vector<Case> cases = {
      {"a settings file made by a member in a group folder under umask 022", kMember, kMember, kShared, 02775, 022,
       Act::MakeFile, 0, 0, 0, kMember, kShared, 0664},
      {"a log made by a member in a group folder without set-group-id under umask 022", kMember, 0, kShared, 0775,
       022, Act::AppendNew, 0, 0, 0, kMember, kShared, 0664},
      {"a folder made by root in a group folder under umask 002", 0, 0, kShared, 02775, 002, Act::MakeFolder, 0, 0, 0,
       0, kShared, 02775},
      {"a folder made by root in a group folder under umask 022", 0, 0, kShared, 02775, 022, Act::MakeFolder, 0, 0, 0,
       0, kShared, 02775},
      {"a member's 0644 file in a group folder, replaced by that member", kMember, 0, kShared, 02775, 022,
       Act::ReplaceFile, kMember, kShared, 0644, kMember, kShared, 0664},
      // Nothing of the planted file's mode is taken; in a sticky folder no
      // one else may replace root's file, and no one else may write it.
      {"a world-writable file another user planted in their sticky folder, replaced by root", 0, kPlanter, kPlanter,
       01777, 022, Act::ReplaceFile, kPlanter, kPlanter, 0666, 0, 0, 0644},
      {"a member's world-writable file in a group folder, replaced by root", 0, 0, kShared, 02775, 022,
       Act::ReplaceFile, kPlanter, kShared, 0666, 0, kShared, 0664},
      {"a member's file in the member's own folder, replaced by root", 0, kMember, kMember, 0755, 022,
       Act::ReplaceFile, kMember, kMember, 0640, kMember, kMember, 0640},
      {"a world-writable file made under umask 0 in a folder others may write", 0, 0, 0, 01777, 0, Act::MakeFile, 0,
       0, 0, 0, 0, 0644},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const QString folder = path(QString("made%1").arg(i));
    const QByteArray folderName = QFile::encodeName(folder);
    ASSERT_EQ(mkdir(folderName.constData(), 0700), 0);
    ASSERT_EQ(chown(folderName.constData(), c.folderOwner, c.folderGroup), 0);
    ASSERT_EQ(chmod(folderName.constData(), c.folderMode), 0);
    const QString name = folder + "/entry";
    const QByteArray entry = QFile::encodeName(name);
    if (c.act == Act::ReplaceFile) {
      writeFile(QString("made%1/entry").arg(i), "old\n");
      ASSERT_EQ(chown(entry.constData(), c.oldOwner, c.oldGroup), 0);
      ASSERT_EQ(chmod(entry.constData(), c.oldMode), 0);
    }
    const pid_t child = fork();
    if (child == 0) {
      const gid_t groups[] = {kShared};
      if (c.saver != 0 && (setgroups(1, groups) != 0 || setgid(c.saver) != 0 || setuid(c.saver) != 0)) _exit(2);
      umask(c.umask);
      bool done = false;
      switch (c.act) {
        case Act::MakeFile:
        case Act::ReplaceFile:
          done = tessaly::files::replaceFile(name, "new\n");
          break;
        case Act::AppendNew:
          done = tessaly::files::openForWriting(entry.constData(), tessaly::files::Write::Append).ok();
          break;
        case Act::MakeFolder:
          done = tessaly::files::makeFolder(name);
          break;
      }
      _exit(done ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the call failed";
    struct stat st;
    ASSERT_EQ(lstat(entry.constData(), &st), 0);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_gid, c.group);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << (st.st_mode & 07777);
  }
}

// A replace keeps the file's access ACL: in a folder shared through an ACL
// (no default entry), the users it names may still write the file after
// another one's save.
TEST_F(FileAccessTest, AReplaceKeepsTheFilesAcl) {
  const QString setfacl = QStandardPaths::findExecutable("setfacl");
  const QString getfacl = QStandardPaths::findExecutable("getfacl");
  if (setfacl.isEmpty() || getfacl.isEmpty()) TESSALY_SKIP_OUTSIDE_CI("no setfacl/getfacl (package acl)");
  writeFile("shared", "old\n");
  const QString file = path("shared");
  QProcess set;
  set.start(setfacl, {"-m", "u:4331:rwx,u:4332:rwx", dir_.path()});
  ASSERT_TRUE(set.waitForFinished(5000));
  if (set.exitCode() != 0) TESSALY_SKIP_OUTSIDE_CI("this file system takes no ACL: " << set.readAllStandardError().toStdString());
  set.start(setfacl, {"-m", "u:4331:rw,u:4332:rw,g::r,o::r", file});
  ASSERT_TRUE(set.waitForFinished(5000));
  ASSERT_EQ(set.exitCode(), 0) << set.readAllStandardError().toStdString();
  const auto aclOf = [&] {
    QProcess get;
    get.start(getfacl, {"-cp", file});
    get.waitForFinished(5000);
    return get.readAllStandardOutput();
  };
  const QByteArray before = aclOf();
  ASSERT_TRUE(before.contains("user:4331:rw-")) << before.toStdString();
  ASSERT_TRUE(tessaly::files::replaceFile(file, "new\n"));
  EXPECT_EQ(bytesOf(file), QByteArray("new\n"));
  EXPECT_EQ(aclOf(), before);
}

// A name in a folder others may share is opened for writing with every link
// refused, whatever it leads to, and left as it is; a file, or nothing, opens
// as with links followed.
TEST_F(FileAccessTest, AWriterThatRefusesLinksOpensNoLink) {
  struct Case {
    const char* what;
    std::function<bool(FileAccessTest&, const QString&)> make;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"a regular file", [](FileAccessTest& t, const QString& n) { t.writeFile(n, "old\n"); return true; }, true},
      {"nothing", [](FileAccessTest&, const QString&) { return true; }, true},
      {"a link to a regular file",
       [](FileAccessTest& t, const QString& n) {
         t.writeFile(n + ".target", "old\n");
         return QFile::link(n + ".target", t.path(n));
       },
       false},
      {"a link to nothing", [](FileAccessTest& t, const QString& n) { return QFile::link(n + ".none", t.path(n)); },
       false},
      {"a link to a FIFO",
       [](FileAccessTest& t, const QString& n) {
         return t.makeFifo(n + ".fifo") && QFile::link(n + ".fifo", t.path(n));
       },
       false},
      {"a link to a directory",
       [](FileAccessTest& t, const QString& n) { return QDir().mkdir(t.path(n + ".dir")) && QFile::link(n + ".dir", t.path(n)); },
       false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const QString name = QString("links%1").arg(i);
    ASSERT_TRUE(c.make(*this, name));
    const Node before = nodeAt(path(name));
    const Node target = nodeAt(path(name + ".target"));
    bool returned = false;
    const auto open = [&] {
      const tessaly::files::OpenFile f =
          tessaly::files::openForWriting(QFile::encodeName(path(name)).constData(), tessaly::files::Write::Append,
                                         0600, tessaly::files::Links::Refuse);
      return std::make_pair(f.found(), f.why());
    };
    const auto [found, why] = tessaly::test::callWithoutWaiting<std::pair<Found, std::string>>(
        {path(name + ".fifo")}, open, returned);
    ASSERT_TRUE(returned) << "the open waited";
    EXPECT_EQ(foundName(found), std::string(c.opens ? "Regular" : "Refused"));
    EXPECT_EQ(why, c.opens ? "" : "is a link");
    if (!c.opens) {
      EXPECT_TRUE(sameNode(nodeAt(path(name)), before)) << "changed";
      EXPECT_TRUE(sameNode(nodeAt(path(name + ".target")), target)) << "the link's file changed";
      EXPECT_FALSE(QFileInfo::exists(path(name + ".none")));
    }
  }
}

// A file this process may not read or write (for root: run as nobody):
// found, but not opened, and not replaced.
TEST_F(FileAccessTest, AFileThatMayNotBeReadOrWrittenFailsAndStays) {
  writeFile("locked", "secret\n");
  const QString file = path("locked");
  ASSERT_EQ(chmod(QFile::encodeName(file).constData(), 0600), 0);
  // Another user must reach the file through the folder.
  ASSERT_EQ(chmod(QFile::encodeName(dir_.path()).constData(), 0777), 0);
  Outcome o;
  if (geteuid() == 0) {
    ASSERT_EQ(chown(QFile::encodeName(file).constData(), 0, 0), 0);
    o = runCallsAs(65534, 65534, {}, file);
  } else {
    ASSERT_EQ(chmod(QFile::encodeName(file).constData(), 0), 0);
    o = runCalls(file);
  }
  EXPECT_EQ(foundName(o.read), std::string("Failed"));
  EXPECT_EQ(o.readWhy, "cannot be opened (Permission denied)");
  EXPECT_EQ(foundName(o.write), std::string("Failed"));
  EXPECT_EQ(o.writeWhy, "cannot be opened (Permission denied)");
  EXPECT_FALSE(o.replaced);
  EXPECT_EQ(o.replaceWhy, "cannot be written (Permission denied)");
  EXPECT_EQ(bytesOf(file), QByteArray("secret\n"));
}

// A replaced file keeps its permissions; one made new gets the usual ones
// less the umask; a link keeps leading to the file that now holds the
// bytes.
TEST_F(FileAccessTest, AReplacedFileKeepsItsPermissions) {
  writeFile("kept", "old\n");
  ASSERT_EQ(chmod(QFile::encodeName(path("kept")).constData(), 0640), 0);
  ASSERT_TRUE(tessaly::files::replaceFile(path("kept"), "new\n"));
  struct stat st;
  ASSERT_EQ(stat(QFile::encodeName(path("kept")).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(bytesOf(path("kept")), QByteArray("new\n"));

  const mode_t mask = umask(022);
  ASSERT_TRUE(tessaly::files::replaceFile(path("made"), "made\n"));
  umask(mask);
  ASSERT_EQ(stat(QFile::encodeName(path("made")).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Reads stop at their bound: a file one byte larger is refused whole.
TEST_F(FileAccessTest, AReadStopsAtItsBound) {
  writeFile("ten", "0123456789");
  QByteArray bytes;
  QString why;
  EXPECT_EQ(foundName(tessaly::files::readWhole(path("ten"), bytes, 10, &why)), std::string("Regular"));
  EXPECT_EQ(bytes, QByteArray("0123456789"));
  EXPECT_EQ(foundName(tessaly::files::readWhole(path("ten"), bytes, 9, &why)), std::string("Refused"));
  EXPECT_TRUE(bytes.isEmpty());
  EXPECT_EQ(why, "is larger than 9 bytes");
}

// On a full disk the new file cannot be written whole: the old one stays
// as it was and nothing is left beside it.
TEST_F(FileAccessTest, AFullDiskKeepsTheOldFile) {
  tessaly::test::SmallDisk disk(1 << 20);
  if (!disk.ok()) TESSALY_SKIP_OUTSIDE_CI("no small file system of our own here: " << disk.error().toStdString());
  const QString file = disk.path() + "/settings";
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old settings\n");
  }
  ASSERT_TRUE(disk.fill(0));
  QString why;
  EXPECT_FALSE(tessaly::files::replaceFile(file, QByteArray(64 << 10, 'x'), &why));
  EXPECT_EQ(why, "cannot be written whole (No space left on device), the old file is kept");
  EXPECT_EQ(bytesOf(file), QByteArray("old settings\n"));
  EXPECT_EQ(QDir(disk.path()).entryList({".*.new-*"}, QDir::Hidden | QDir::Files), QStringList());
}

}  // namespace
