// A change a run could not save, through the whole binary: the folder
// became read-only or its disk full while the service ran, the user chose
// another language through the client port, and the quit kept the run's
// settings in the home folder. Once the folder takes a file again and
// nothing else changed, the next start uses those settings (its one box
// names the copy) and its quit writes them into the settings file.

#include "ServiceFixture.h"

namespace {

using namespace tessaly::test::service;

TEST_F(SharedNetworkServiceTest, ALanguageChosenWhileTheFolderCouldNotTakeItIsUsedAndSavedOnceItCan) {
  enum class Loss { ReadOnly, Full };
  int unavailable = 0;
  for (const Loss loss : {Loss::ReadOnly, Loss::Full}) {
    SCOPED_TRACE(loss == Loss::ReadOnly ? "a read-only folder" : "a full disk");
    AppFolder app;
    prepare(app);
    app.set("LAN/enableLan", 0);
    app.set("TUIO/enabletuio", 0);
    app.set("COMMON/savelangtype", 1);
    app.set("LANGUAGE/Langtype", 1);
    const QString config = app.root() + "/Config";
    std::unique_ptr<tessaly::test::SmallDisk> disk;
    if (loss == Loss::Full) {
      disk = std::make_unique<tessaly::test::SmallDisk>(2 << 20);
      if (!disk->ok()) {
        ++unavailable;
        continue;
      }
      for (const QString& name : QDir(config).entryList(QDir::Files)) {
        ASSERT_TRUE(QFile::copy(config + "/" + name, disk->path() + "/" + name)) << name.toStdString();
      }
      ASSERT_TRUE(QDir(config).removeRecursively());
      ASSERT_TRUE(QFile::link(disk->path(), config));
    }
    const QString homeCopy = app.home() + "/serverconfig.dat.not-saved";
    {
      RuntimeDir runtime;
      Service service(app, *x_, runtime);
      service.shareNetwork();
      ASSERT_TRUE(startToTheEventLoop(service, app));
      std::unique_ptr<tessaly::test::ReadOnlyMount> mount;
      if (loss == Loss::ReadOnly) {
        mount = std::make_unique<tessaly::test::ReadOnlyMount>(config, config);
        if (!mount->bound()) {
          ++unavailable;
          service.signal(SIGKILL);
          service.waitForExit();
          continue;
        }
        ASSERT_TRUE(mount->readOnly()) << "the mount can still be written";
      } else {
        ASSERT_TRUE(disk->fill(0));
      }
      QTcpSocket client;
      client.connectToHost(QHostAddress::LocalHost, 9000);
      ASSERT_TRUE(client.waitForConnected(kWaitMs)) << "no local TCP service";
      const char setLanguage[] = {'\xF3', 0x05, 0x06, 0x03, '\xF4'};
      client.write(setLanguage, sizeof setLanguage);
      ASSERT_TRUE(client.waitForBytesWritten(kWaitMs));
      ASSERT_TRUE(waitUntil([&] { return find(app.log(), "ProcessReceivedData", "set language to 3") != nullptr; },
                            kWaitMs, 20))
          << "the client's language did not arrive";
      client.disconnectFromHost();
      service.signal(SIGTERM);
      EXPECT_EQ(service.waitForExit(), 0);
      ASSERT_TRUE(QFileInfo(homeCopy).isFile()) << "no copy in the home folder";
      EXPECT_EQ(QSettings(homeCopy, QSettings::IniFormat).value("LANGUAGE/Langtype").toInt(), 3);
    }
    EXPECT_EQ(app.get("LANGUAGE/Langtype").toInt(), 1) << "the settings file changed though it could not be written";
    // The folder takes a file again; nothing else changed (the debug
    // notice stays on: its box comes with the copy's).
    if (disk) disk->clear();
    {
      RuntimeDir runtime;
      Service service(app, *x_, runtime);
      service.start();
      ASSERT_TRUE(waitUntil(
          [&] { return find(app.log(), "ReadCfgValue", "is as the quit that kept the copy left it") != nullptr; },
          kWaitMs, 20))
          << "the start did not find the file as the quit left it";
      EXPECT_TRUE(closeBox(service.pid())) << "no debug notice";
      EXPECT_TRUE(answerTheOneBox(service.pid())) << "no box naming the copy, or more";
      EXPECT_NE(find(app.log(), "ReadCfgValue", "they are kept in " + homeCopy + "-"), nullptr)
          << "the box does not name the copy";
      service.signal(SIGTERM);
      EXPECT_EQ(service.waitForExit(), 0);
    }
    EXPECT_EQ(app.get("LANGUAGE/Langtype").toInt(), 3) << "the quit did not write the run's language";
    // Told once: the next start shows nothing of it.
    EXPECT_TRUE(QDir(app.home()).entryList({"serverconfig.dat.not-saved"}, QDir::Files).isEmpty());
  }
  if (unavailable > 0) TESSALY_SKIP_OUTSIDE_CI("no mounts of our own here");
}

}  // namespace
