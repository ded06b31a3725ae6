#include "Base/FileAccess.h"

#include <fcntl.h>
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

Outcome runCallsAsNobody(const QString& path) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    char text[1024];
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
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
       [](FileAccessTest& t, const QString& n) { return mkfifo(QFile::encodeName(t.path(n)).constData(), 0644) == 0; },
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
         return mkfifo(QFile::encodeName(t.path(n + ".fifo")).constData(), 0644) == 0 &&
                QFile::link(n + ".fifo", t.path(n));
       },
       Found::Refused, "is a link to a FIFO", Found::Refused, "is a link to a FIFO", false, "is a link to a FIFO",
       false},
      {"a socket",
       [](FileAccessTest& t, const QString& n) {
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr = {};
         addr.sun_family = AF_UNIX;
         const QByteArray name = QFile::encodeName(t.path(n));
         if (fd < 0 || static_cast<size_t>(name.size()) >= sizeof addr.sun_path) return false;
         memcpy(addr.sun_path, name.constData(), static_cast<size_t>(name.size()));
         const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
         close(fd);
         return bound;
       },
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
         return mkfifo(QFile::encodeName(t.path(n + ".fifo")).constData(), 0644) == 0 &&
                QFile::link(n + ".fifo", t.path(n));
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
    o = runCallsAsNobody(file);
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
