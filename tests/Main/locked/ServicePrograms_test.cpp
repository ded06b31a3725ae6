// Programs the service starts, from outside: a client application the
// service refuses to start is named in a box with the reason, and never
// runs.

#include "ServiceFixture.h"
#include "support/LangFiles.h"

namespace {

using namespace tessaly::test::service;

// The client application the settings name belongs to another user: the
// service, run as root, would run it with root's rights. A board connecting
// asks for it (howtostartapp 3); the service refuses, and a box says so,
// naming the program and the reason in the user's language; the program
// never runs.
TEST_F(ServiceTest, AClientApplicationAnotherUserPlacedIsNamedInABoxAndNeverRuns) {
  if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("another user's program needs root");
  constexpr uid_t kOther = 4451;
  AppFolder app;
  prepare(app);
  const QString folder = app.home() + "/client";
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString program = folder + "/client app";
  const QString mark = app.home() + "/client-ran";
  {
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QString("#!/bin/sh\n: > '%1'\n").arg(mark).toLocal8Bit());
  }
  ASSERT_EQ(::chown(QFile::encodeName(program).constData(), kOther, kOther), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(program).constData(), 0755), 0);
  app.set("COMMON/howtostartapp", 3);
  app.set("PATH/appPath", program);
  app.set("LANGUAGE/Langtype", 2);  // ENG

  const QString socketPath = app.home() + "/whiteboard.sock";
  Whiteboard board(socketPath);
  RuntimeDir runtime;
  Service service(app, *x_, runtime, {{"TESSALY_VHID", socketPath}});
  ASSERT_NO_FATAL_FAILURE(startWithPlayer(socketPath, board, service));

  // The box, and what it says.
  const QString told = tessaly::test::langColumns(tessaly::test::shippedLangPath())[1072]["ENG"].arg(program);
  ASSERT_FALSE(told.isEmpty());
  ASSERT_TRUE(waitUntil([&] { return find(app.log(), "ShowProgramNotStartedBox", told) != nullptr; }, kWaitMs, 20))
      << "no box told that the client application was not started";
  EXPECT_TRUE(closeBox(service.pid())) << "the box is not shown";
  EXPECT_FALSE(QFileInfo::exists(mark)) << "another user's program ran";
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 0);
}

}  // namespace
