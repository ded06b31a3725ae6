// What the whole service makes for itself (its instance lock and the folder
// that holds it, its settings copies, the GUI library's runtime folder) when
// the user's own runtime and temporary folders are links into another
// user's folder that anyone may write, or there is no runtime folder: none
// of it is made there or left there after the quit, and none of it is
// opened up to that user; the lock is still held, elsewhere.

#include <sys/xattr.h>

#include "ServiceFixture.h"

namespace {

using namespace tessaly::test::service;

// A user in none of the test's groups, the owner of the folder the links
// lead into.
constexpr uid_t kOutsider = 4506;

class OwnThingsServiceTest : public ServiceTest {};

// The links are the user's own, in a folder of the user's; the other user's
// folder is 0777. With the runtime folder a link there, and without one
// (the temporary folder a link there): the start runs to its event loop,
// holds the instance lock in a folder of its own, and quits; the other
// user's folder stays empty all along.
TEST_F(OwnThingsServiceTest, NothingOfTheServicesIsMadeOrLeftInAnotherUsersFolder) {
  if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("another user's folder needs root");
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
  const QString theirs = dir.path() + "/theirs", mine = dir.path() + "/mine";
  ASSERT_TRUE(QDir().mkpath(theirs) && QDir().mkpath(mine));
  ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), kOutsider, kOutsider), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(theirs).constData(), 0777), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(mine).constData(), 0700), 0);
  ASSERT_TRUE(QFile::link(theirs, mine + "/runtime"));
  ASSERT_TRUE(QFile::link(theirs, mine + "/tmp"));
  const auto inTheirs = [&] {
    return QDir(theirs).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  };
  struct Case {
    const char* what;
    bool runtime;  // XDG_RUNTIME_DIR the link, else unset
  };
  for (const Case& c : {Case{"the runtime folder a link there", true}, Case{"no runtime folder", false}}) {
    SCOPED_TRACE(c.what);
    AppFolder app;
    prepare(app);
    RuntimeDir unused;
    std::map<QString, QString> env{{"TMPDIR", mine + "/tmp"}};
    if (c.runtime) env["XDG_RUNTIME_DIR"] = mine + "/runtime";
    Service service(app, *x_, unused, env);
    if (!c.runtime) service.withoutVariable("XDG_RUNTIME_DIR");
    ASSERT_TRUE(startToTheEventLoop(service, app));
    EXPECT_TRUE(inTheirs().isEmpty()) << "made there while the service runs: " << inTheirs().join(", ").toStdString();
    // The lock of this display is held, in a folder of the user's own.
    const QString ownFolder = QString("/tmp/tessaly-%1").arg(geteuid());
    const QString lock = ownFolder + QString("/Tessaly-:%1.lock").arg(x_->number());
    const auto held = [&] {
      const int fd = ::open(QFile::encodeName(lock).constData(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return false;
      const bool taken = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
      ::close(fd);
      return taken;
    };
    EXPECT_TRUE(waitUntil(held, kWaitMs, 20)) << "no instance lock held at " << lock.toStdString();
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(ownFolder).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::lstat(QFile::encodeName(lock).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 022, 0u);
    EXPECT_LE(::lgetxattr(QFile::encodeName(lock).constData(), "system.posix_acl_access", nullptr, 0), 0)
        << "the lock carries an ACL";
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
    EXPECT_TRUE(inTheirs().isEmpty()) << "left there after the quit: " << inTheirs().join(", ").toStdString();
    QFile::remove(lock);
  }
}

}  // namespace
