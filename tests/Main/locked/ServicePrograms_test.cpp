// Programs the service starts, from outside: a client application the
// service refuses to start is named in a box with the reason, and never
// runs.

#include <grp.h>
#include <stdio.h>
#include <sys/wait.h>

#include <functional>

#include "ServiceFixture.h"
#include "support/LangFiles.h"

namespace {

using namespace tessaly::test::service;

constexpr uid_t kOther = 4451;   // owns a program of its own
constexpr uid_t kMember = 4454;  // may write a folder root's link lies in
constexpr gid_t kGroup = 4455;   // the member's group, of the shared folder

// Writes a program at path that leaves mark when it runs, owned by uid.
::testing::AssertionResult writeProgram(const QString& path, const QString& mark, uid_t uid) {
  QFile script(path);
  if (!script.open(QIODevice::WriteOnly) || script.write(QString("#!/bin/sh\n: > '%1'\n").arg(mark).toLocal8Bit()) <= 0)
    return ::testing::AssertionFailure() << "cannot write " << path.toStdString();
  script.close();
  if (::chown(QFile::encodeName(path).constData(), uid, uid) != 0 || ::chmod(QFile::encodeName(path).constData(), 0755) != 0)
    return ::testing::AssertionFailure() << "cannot give " << path.toStdString() << " away";
  return ::testing::AssertionSuccess();
}

// The member's process: swaps root's link at name for its own link (made
// beside it, to its own program) and back, over and over, each swap one
// exchange of the two names (the name is never missing), until it is
// killed. Root's link stays in place most of the time.
pid_t startSwapping(const QString& folder, const QString& name, const QString& memberProgram) {
  const QByteArray at = QFile::encodeName(folder + "/" + name);
  const QByteArray beside = QFile::encodeName(folder + "/.swap");
  const QByteArray target = QFile::encodeName(memberProgram);
  const pid_t racer = fork();
  if (racer == 0) {
    const gid_t group = kGroup;
    if (setgroups(1, &group) != 0 || setresgid(kGroup, kGroup, kGroup) != 0 || setresuid(kMember, kMember, kMember) != 0)
      _exit(2);
    if (symlink(target.constData(), beside.constData()) != 0) _exit(3);
    for (;;) {
      (void)renameat2(AT_FDCWD, beside.constData(), AT_FDCWD, at.constData(), RENAME_EXCHANGE);
      (void)renameat2(AT_FDCWD, beside.constData(), AT_FDCWD, at.constData(), RENAME_EXCHANGE);
      usleep(1000);
    }
  }
  return racer;
}

// A client application the service must not start (howtostartapp 3: a
// board connecting asks for it): another user's program, or root's program
// behind root's link in a folder the member may write (group-writable, or a
// sticky folder of the member's), which the member's process swaps for its
// own link the whole time. The service refuses, and a box says so in the
// user's language, naming the program as the settings give it and the
// reason; neither the program behind nor the member's ever runs.
TEST_F(ServiceTest, AClientApplicationAnotherUserPlacedIsNamedInABoxAndNeverRuns) {
  if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("another user's program needs root");
  struct Row {
    const char* name;
    int text;  // the box's text
    // Makes the folders in home; the program the settings name and the
    // folder the member swaps in (empty: no swap).
    std::function<void(const QString& home, QString& program, QString& swapIn)> make;
  };
  const auto rootLinkIn = [](mode_t mode, uid_t owner, gid_t group) {
    return [=](const QString& home, QString& program, QString& swapIn) {
      ASSERT_TRUE(QDir().mkpath(home + "/root") && QDir().mkpath(home + "/shared"));
      ASSERT_TRUE(writeProgram(home + "/root/client app", home + "/root-ran", 0));
      swapIn = home + "/shared";
      program = swapIn + "/client app";
      ASSERT_TRUE(QFile::link(home + "/root/client app", program));
      ASSERT_EQ(::chown(QFile::encodeName(swapIn).constData(), owner, group), 0);
      ASSERT_EQ(::chmod(QFile::encodeName(swapIn).constData(), mode), 0);
    };
  };
  const Row rows[] = {
      {"another user's program", 1072,
       [](const QString& home, QString& program, QString&) {
         ASSERT_TRUE(QDir().mkpath(home + "/client"));
         program = home + "/client/client app";
         ASSERT_TRUE(writeProgram(program, home + "/other-ran", kOther));
       }},
      {"root's link in a group-writable folder", 1074, rootLinkIn(0775, 0, kGroup)},
      {"root's link in a sticky folder of the member's", 1074, rootLinkIn(01777, kMember, kMember)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AppFolder app;
    prepare(app);
    // The member reaches the folders in home.
    ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(app.home()).path()).constData(), 0755), 0);
    QString program, swapIn;
    ASSERT_NO_FATAL_FAILURE(row.make(app.home(), program, swapIn));
    const QString memberRan = app.home() + "/member-ran";
    ASSERT_TRUE(QDir().mkpath(app.home() + "/member"));
    ASSERT_EQ(::chown(QFile::encodeName(app.home() + "/member").constData(), kMember, kMember), 0);
    ASSERT_TRUE(writeProgram(app.home() + "/member/client app", memberRan, kMember));
    app.set("COMMON/howtostartapp", 3);
    app.set("PATH/appPath", program);
    app.set("LANGUAGE/Langtype", 2);  // ENG

    const pid_t racer = swapIn.isEmpty() ? 0 : startSwapping(swapIn, "client app", app.home() + "/member/client app");
    ASSERT_GE(racer, 0);
    const QString socketPath = app.home() + "/whiteboard.sock";
    Whiteboard board(socketPath);
    RuntimeDir runtime;
    Service service(app, *x_, runtime, {{"TESSALY_VHID", socketPath}});
    startWithPlayer(socketPath, board, service);

    // The box, and what it says.
    const QString told = tessaly::test::shippedColumns().value(row.text).value("ENG").arg(program);
    EXPECT_FALSE(told.isEmpty());
    const bool boxed = !HasFatalFailure() && waitUntil(
        [&] { return find(app.log(), "ShowProgramNotStartedBox", told) != nullptr; }, kWaitMs, 20);
    if (racer > 0) {
      kill(racer, SIGKILL);
      int status = 0;
      waitpid(racer, &status, 0);
      EXPECT_TRUE(WIFSIGNALED(status)) << "the member's process could not swap (exit " << WEXITSTATUS(status) << ")";
    }
    EXPECT_TRUE(boxed) << "no box told that the client application was not started";
    if (boxed) {
      EXPECT_TRUE(closeBox(service.pid())) << "the box is not shown";
    }
    for (const QString& ran : QDir(app.home()).entryList({"*-ran"}, QDir::Files))
      ADD_FAILURE() << ran.toStdString() << ": a program the service must not start ran";
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
