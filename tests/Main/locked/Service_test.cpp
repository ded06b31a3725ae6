// The whole service binary, started as a user would start it: from an
// application folder of its own (a copy of bin/Tessaly and bin/Config), on a
// private X server, with its own runtime folder (where the single-instance
// lock lives) and home. Where the machine allows it, the service runs in a
// network namespace with only loopback; otherwise every family that could send
// beyond the machine is switched off in its settings. Modal boxes are closed
// from outside with xdotool, as a user would close them.

#include "ServiceFixture.h"

#include <QVector>

#include "Gui/Diagnose/RemoteDiagnose.h"
#include "support/ArchiveRead.h"
#include "support/LangFiles.h"
#include "XWindowPixels.h"

namespace {

using namespace tessaly::test::service;

// Each step's first log line, in start-up order.
const std::vector<std::pair<QString, QString>> kStartupSteps = {
    {"GuiInit", ""},                       // GUI basics
    {"GetLangInfo", "current language"},   // language of the texts
    {"ReadCfgValue", "DriverVersion"},     // settings and version check
    {"AboutDatToLog", ""},                 // about information
    {"ReadIRUSBDat", ""},                  // frame hotkey layouts
    {"PubInit", "Driver version"},         // pointer layer
    {"MainWindow", ""},                    // the main window
    {"DeviceScan_Start", "Create_Thread OK"},
    {"StartSocketThreadOnPort", ""},
    {"QXHID_Open", ""},
    {"QXUSB_Open", ""},
    {"main", "entering the event loop"},
};

// One running service for the start-up order, a second start while it runs,
// and its quit on SIGTERM: each quit waits out the device scan's pause, so the
// tests share the one they need.
TEST_F(ServiceTest, StartsInOrderRefusesASecondStartAndQuitsOnSigtermWithTheSettingsWritten) {
  AppFolder app;
  prepare(app);
  // The multi-touch switch is read from its group and written back by the
  // quit under COMMON.
  app.set("MT/enableMT", 1);
  RuntimeDir runtime;
  Service service(app, *x_, runtime);
  service.start();
  ASSERT_TRUE(service.running());

  // The debug notice comes after the single-instance check and before the
  // pointer layer and the main window.
  ASSERT_TRUE(closeBox(service.pid())) << "no debug notice";
  ASSERT_TRUE(waitUntil([&] { return inEventLoop(app); }, kWaitMs, 20)) << "start-up did not reach the event loop";
  const std::vector<LogLine> log = app.log();
  const LogLine* previous = nullptr;
  for (const auto& [function, text] : kStartupSteps) {
    const LogLine* step = find(log, function, text);
    ASSERT_NE(step, nullptr) << "no log of " << function.toStdString();
    if (previous != nullptr) {
      EXPECT_LE(previous->clock, step->clock) << previous->function.toStdString() << " before " << function.toStdString();
      if (previous->file == step->file) {
        EXPECT_LT(previous->index, step->index) << previous->function.toStdString() << " before " << function.toStdString();
      }
    }
    previous = step;
  }
  EXPECT_TRUE(runtime.lockHeld());
  // Widgets only: no OpenGL integration is loaded.
  {
    QFile maps(QString("/proc/%1/maps").arg(service.pid()));
    ASSERT_TRUE(maps.open(QFile::ReadOnly));
    EXPECT_FALSE(maps.readAll().contains("xcbglintegrations"));
  }
  // Nothing of the service is on screen; only its tray icon would remain.
  EXPECT_EQ(visibleWindows(service.pid()), 0);

  // A second start in the same application folder shows its warning and
  // exits 0 before it writes anything: the running instance's logs and
  // settings keep every byte (the lock is taken before the first log line or
  // folder change). So does one that sees another runtime folder: the
  // application folder holds a lock of its own.
  // The running instance is held still meanwhile: its device scan logs a
  // line every pass, and a loaded machine can stretch a second start over a
  // pass. Held, it keeps its locks and writes nothing of its own.
  RuntimeDir otherRuntime;
  service.signal(SIGSTOP);
  ASSERT_TRUE(waitUntil([&] { return allThreadsStopped(service.pid()); }, kWaitMs, 5)) << "the service did not stop";
  for (const RuntimeDir* secondRuntime : {&runtime, &otherRuntime}) {
    const QStringList files = {"log/debug_gui.txt", "log/debug_pub.txt", "log/debug_com.txt",
                               "Config/serverconfig.dat", "Config/about.dat"};
    std::map<QString, QByteArray> before;
    for (const QString& f : files) before[f] = app.bytes(f);
    const QStringList entries = QDir(app.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    Service again(app, *x_, *secondRuntime);
    again.start();
    ASSERT_TRUE(closeBox(again.pid())) << "no single-instance warning";
    EXPECT_EQ(again.waitForExit(), 0);
    for (const QString& f : files) EXPECT_TRUE(app.bytes(f) == before[f]) << f.toStdString() << " changed";
    EXPECT_EQ(QDir(app.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), entries);
  }
  service.signal(SIGCONT);
  ASSERT_TRUE(service.running());

  // What the quit writes back: the multi-touch switch and the last connection.
  ASSERT_EQ(app.get("COMMON/enableMT").toInt(), 0);
  app.remove("CONNECTION");
  // The logs stay whole through the quit and the end of the process: what
  // the run wrote is still there, nothing after the end reopens (and so
  // empties) a file.
  std::map<QString, QByteArray> logsBefore;
  for (const char* name : {"log/debug_gui.txt", "log/debug_pub.txt", "log/debug_com.txt"}) logsBefore[name] = app.bytes(name);
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 0);
  for (const auto& [name, bytes] : logsBefore) {
    EXPECT_FALSE(bytes.isEmpty()) << name.toStdString();
    EXPECT_TRUE(app.bytes(name).startsWith(bytes)) << name.toStdString() << " lost lines of the run";
  }
  EXPECT_EQ(app.get("COMMON/enableMT").toInt(), 1);
  EXPECT_EQ(app.get("CONNECTION/port").toInt(), -1);
  EXPECT_EQ(app.get("CONNECTION/boardType").toInt(), -1);
  const std::vector<LogLine> after = app.log();
  EXPECT_NE(find(after, "DealWithQuit", "DeviceScan_Stop()"), nullptr);
  EXPECT_NE(find(after, "DealWithQuit", "Quit app OK!!!"), nullptr);
}

// With the shipped language setting (0), the desktop's locale chooses the
// language at every start: the quit keeps the 0, so that a later start under
// another locale speaks that locale's language.
TEST_F(ServiceTest, TheLanguageFollowsTheDesktopFromStartToStart) {
  AppFolder app;
  prepare(app);
  ASSERT_EQ(app.get("LANGUAGE/Langtype").toInt(), 0);
  const auto localeEnv = [](const QString& locale) {
    return std::map<QString, QString>{{"LANG", locale}, {"LC_ALL", locale}, {"LC_MESSAGES", locale}};
  };
  const auto languageLine = [&app](const QString& code) {
    return find(app.log(), "GetLangInfo", "current language:[" + code + "]") != nullptr;
  };
  RuntimeDir runtime;
  {
    Service german(app, *x_, runtime, localeEnv("de_DE.UTF-8"));
    ASSERT_TRUE(startToTheEventLoop(german, app));
    EXPECT_TRUE(languageLine("GER"));
    german.signal(SIGTERM);
    ASSERT_EQ(german.waitForExit(), 0);
  }
  EXPECT_EQ(app.get("LANGUAGE/Langtype").toInt(), 0) << "the quit pinned the language the system chose";
  ASSERT_FALSE(languageLine("RUS"));
  Service russian(app, *x_, runtime, localeEnv("ru_RU.UTF-8"));
  russian.start();
  ASSERT_TRUE(closeBox(russian.pid())) << "no debug notice";
  EXPECT_TRUE(waitUntil([&] { return languageLine("RUS"); }, kWaitMs, 20));
  russian.signal(SIGKILL);
}

TEST_F(ServiceTest, WithoutDebugLogNoNoticeIsShown) {
  for (int level : {0, -1}) {
    SCOPED_TRACE(level);
    AppFolder app;
    prepare(app);
    app.set("COMMON/debuglevel", level);
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    service.start();
    // Start-up runs through to the hidden main window with nobody closing a
    // box: a notice would stay on screen and hold start-up before the window.
    ASSERT_TRUE(waitForMainWindow(service.pid()));
    EXPECT_TRUE(waitUntil([&] { return visibleWindows(service.pid()) == 0; }, 5000, 20));
    EXPECT_TRUE(runtime.lockHeld());
    EXPECT_TRUE(service.running());
    EXPECT_FALSE(QFileInfo::exists(app.root() + "/log/debug_gui.txt"));
    // Quitting is covered elsewhere; each quit waits out the scan's pause.
    service.signal(SIGKILL);
  }
}

TEST_F(ServiceTest, ShippedConfigurationOfAnotherVersionExitsMinusOne) {
  AppFolder app;
  prepare(app);
  app.set("COMMON/version", "20.01.01");
  RuntimeDir runtime;
  Service service(app, *x_, runtime);
  service.start();
  ASSERT_TRUE(closeBox(service.pid())) << "no fatal version box";
  EXPECT_EQ(service.waitForExit(), 255);  // -1
  const std::vector<LogLine> log = app.log();
  EXPECT_NE(find(log, "ReadCfgValue", "Fatal Error"), nullptr);
  // Start-up ended at the settings step: nothing about, and the instance lock
  // went with the process.
  EXPECT_EQ(find(log, "AboutDatToLog"), nullptr);
  EXPECT_FALSE(runtime.lockHeld());
  // The shipped file is left as it was.
  EXPECT_EQ(app.get("COMMON/version").toString(), "20.01.01");
}

// Files of the application folder that cannot be read as they are: a
// ClientUpdate.xml nested a hundred thousand levels (a DOM parser would
// overrun its stack on it) and a lang.dat that is a pipe. The service starts
// all the same and logs the XML file as unreadable, leaving it as it is; the
// built-in texts take the pipe's place, so this start's and the next start's
// boxes carry their titles (text 671, which closeBox looks for). The first
// start tells of the language file set aside, the next one no more.
TEST_F(ServiceTest, StartsPastADeeplyNestedXmlFileAndAnUnreadableTextFile) {
  AppFolder app;
  prepare(app);
  const QByteArray deep = "<AutoUpdater>" + QByteArray("<a>").repeated(100000) + QByteArray("</a>").repeated(100000) +
                          "</AutoUpdater>";
  QFile client(app.root() + "/Config/ClientUpdate.xml");
  ASSERT_TRUE(client.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(client.write(deep), deep.size());
  client.close();
  const QString lang = app.root() + "/Config/lang.dat";
  ASSERT_TRUE(QFile::remove(lang));
  ASSERT_EQ(::mkfifo(lang.toLocal8Bit().constData(), 0644), 0);
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    service.start();
    if (start == 1) {
      ASSERT_TRUE(closeBox(service.pid())) << "no notice of the language file set aside";
    }
    ASSERT_TRUE(closeBox(service.pid())) << "no debug notice titled with its text";
    ASSERT_TRUE(waitUntil([&] { return inEventLoop(app); }, kWaitMs, 20)) << "start-up did not reach the event loop";
    EXPECT_EQ(find(app.log(), "TellOfLanguageFile", "the user is told: ") != nullptr, start == 1);
    EXPECT_NE(find(app.log(), "XmlFiles", "elements nested deeper than 64 levels"), nullptr);
    EXPECT_EQ(app.bytes("Config/ClientUpdate.xml"), deep);
    QFile shipped(QStringLiteral(TESSALY_BIN_DIR) + "/Config/lang.dat");
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    EXPECT_EQ(app.bytes("Config/lang.dat"), shipped.readAll());
    EXPECT_EQ(QDir(app.root() + "/Config").entryList({"lang.dat.unreadable-*"}, QDir::System).size(), 1);
    service.signal(SIGKILL);
    service.waitForExit();
  }
}

// A ClientUpdate.xml of a hundred thousand nested levels whose opening the
// depth check cannot read through (another XML version, an unknown
// encoding, an undeclared prefix, an attribute given twice on the root): the
// DOM parser would read on through every level and overrun its stack. Each
// service starts, names the file in its log though logging is off, and quits
// in order with exit 0. The four run side by side.
TEST_F(ServiceTest, StartsAndQuitsPastADeepXmlFileTheDepthCheckCannotReadThrough) {
  const QByteArray levels = QByteArray("<a>").repeated(100000) + QByteArray("</a>").repeated(100000);
  const std::vector<std::pair<const char*, QByteArray>> openings = {
      {"XML 1.1", "<?xml version=\"1.1\"?>\n<AutoUpdater>" + levels + "</AutoUpdater>"},
      {"an unknown encoding", "<?xml version=\"1.0\" encoding=\"x-unknown\"?>\n<AutoUpdater>" + levels + "</AutoUpdater>"},
      {"an undeclared prefix", "<p:a>" + levels + "</p:a>"},
      {"a repeated attribute", "<AutoUpdater x=\"1\" x=\"2\">" + levels + "</AutoUpdater>"},
  };
  struct Run {
    std::unique_ptr<AppFolder> app;
    std::unique_ptr<RuntimeDir> runtime;
    std::unique_ptr<Service> service;
  };
  std::vector<Run> runs;
  for (const auto& [what, xml] : openings) {
    Run run{std::make_unique<AppFolder>(), std::make_unique<RuntimeDir>(), nullptr};
    prepare(*run.app);
    run.app->set("COMMON/debuglevel", 0);  // no notice; the refusal is written all the same
    QFile client(run.app->root() + "/Config/ClientUpdate.xml");
    ASSERT_TRUE(client.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(client.write(xml), xml.size());
    client.close();
    run.service = std::make_unique<Service>(*run.app, *x_, *run.runtime);
    run.service->start();
    runs.push_back(std::move(run));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(openings[i].first);
    Run& run = runs[i];
    ASSERT_TRUE(waitForMainWindow(run.service->pid())) << "no main window";
    const QString logged = run.app->root() + "/Config/ClientUpdate.xml not readable as XML (line ";
    ASSERT_TRUE(waitUntil([&] { return find(run.app->log(), "XmlFiles", logged) != nullptr; }, kWaitMs, 20))
        << "the refusal was not logged";
    EXPECT_TRUE(run.service->running());
  }
  for (Run& run : runs) run.service->signal(SIGTERM);
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(openings[i].first);
    EXPECT_EQ(runs[i].service->waitForExit(), 0);
    EXPECT_EQ(runs[i].app->bytes("Config/ClientUpdate.xml"), openings[i].second);
  }
}

// A termination signal while a start-up box waits for the user (the debug
// notice; the box about a settings file set aside) ends the service the
// orderly way, as at any other time: exit 0, a line in the log (where
// logging is on), the logs closed.
TEST_F(ServiceTest, ASignalWhileAStartUpBoxWaitsTakesTheOrderlyQuit) {
  struct Case {
    const char* what;
    bool unreadableSettings;
  };
  for (const Case& c : {Case{"the debug notice", false}, Case{"the box about the settings file", true}}) {
    SCOPED_TRACE(c.what);
    // The defaults that take an unreadable file's place switch nothing off.
    if (c.unreadableSettings && !networkNamespaceAvailable()) continue;
    AppFolder app;
    prepare(app);
    if (c.unreadableSettings) {
      ASSERT_TRUE(QFile::remove(app.settingsPath()));
      ASSERT_EQ(::mkfifo(app.settingsPath().toLocal8Bit().constData(), 0644), 0);
    }
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    service.start();
    ASSERT_TRUE(waitForBox(service.pid())) << "no box";
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
    // The default settings that replace an unreadable file keep the log off.
    if (c.unreadableSettings) continue;
    EXPECT_NE(find(app.log(), "main", "termination signal during start-up"), nullptr);
    // Start-up went no further than the box.
    EXPECT_EQ(find(app.log(), "PubInit"), nullptr);
  }
}

// A settings file that cannot be read (a pipe) is set aside and the defaults
// are used: the user is told once, in a box, and the log says so although
// the default settings switch logging off. The next start has nothing to
// tell and shows no box.
TEST_F(ServiceTest, AnUnreadableSettingsFileIsToldOnceAndLogged) {
  // The defaults that take the file's place switch nothing off.
  if (!networkNamespaceAvailable()) TESSALY_SKIP_OUTSIDE_CI("the default settings need a network of their own");
  AppFolder app;
  prepare(app);
  ASSERT_TRUE(QFile::remove(app.settingsPath()));
  ASSERT_EQ(::mkfifo(app.settingsPath().toLocal8Bit().constData(), 0644), 0);
  {
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    service.start();
    ASSERT_TRUE(answerTheOneBox(service.pid())) << "no box about the settings file, or more";
    EXPECT_NE(find(app.log(), "ReadCfgValue", "the settings file could not be read, the default settings are used"),
              nullptr);
    EXPECT_EQ(QDir(app.root() + "/Config").entryList({"serverconfig.dat.unreadable-*"}, QDir::System).size(), 1);
    EXPECT_TRUE(QFileInfo(app.settingsPath()).isFile());
    service.signal(SIGKILL);
    service.waitForExit();
  }
  RuntimeDir runtime;
  Service service(app, *x_, runtime);
  service.start();
  ASSERT_TRUE(waitForMainWindow(service.pid()));
  EXPECT_TRUE(waitUntil([&] { return visibleWindows(service.pid()) == 0; }, 5000, 20));
  EXPECT_EQ(visibleWindows(service.pid()), 0);
  service.signal(SIGKILL);
}

// The configuration folder's disk is full, though an empty file can still be
// made there: the start warns that changes will not be kept, the quit's
// save fails and keeps the settings in the home folder, and the next start,
// with room again, tells the user where they are, in one box.
TEST_F(ServiceTest, OnAFullDiskTheStartWarnsAndTheNextStartNamesTheSettingsKeptElsewhere) {
  AppFolder app;
  prepare(app);
  app.set("COMMON/debuglevel", 0);  // no debug notice: every box is the disk's
  tessaly::test::SmallDisk disk(2 << 20);
  if (!disk.ok()) TESSALY_SKIP_OUTSIDE_CI("no small file system of our own here: " << disk.error().toStdString());
  ASSERT_NO_FATAL_FAILURE(moveConfigurationFolderOnto(app, disk));
  const QByteArray settings = app.bytes("Config/serverconfig.dat");
  ASSERT_TRUE(disk.fill(0));
  {
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    service.start();
    ASSERT_TRUE(answerTheOneBox(service.pid())) << "no box about the full disk, or more";
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
  }
  EXPECT_EQ(app.bytes("Config/serverconfig.dat"), settings);
  EXPECT_TRUE(QFileInfo::exists(app.home() + "/serverconfig.dat.not-saved"));
  disk.clear();
  RuntimeDir runtime;
  Service service(app, *x_, runtime);
  service.start();
  ASSERT_TRUE(answerTheOneBox(service.pid())) << "no box about the settings the last quit could not save, or more";
  EXPECT_NE(find(app.log(), "ReadCfgValue", "they are kept in " + app.home() + "/serverconfig.dat.not-saved-"), nullptr);
  EXPECT_FALSE(QFileInfo::exists(disk.path() + "/serverconfig.dat.not-saved"));
  service.signal(SIGKILL);
  service.waitForExit();
}

// A start whose files are not what they seem: about.dat, or the GUI debug
// log, is a pipe. Nothing waits on it: start-up reaches its debug notice,
// names the file it refused (the GUI log's refusal in the pointer-layer
// log), leaves it as it is, and a termination signal there ends the service
// with exit 0.
TEST_F(ServiceTest, APipeForAFileOfTheStartIsRefusedAndASignalEndsTheStart) {
  struct Case {
    const char* what;
    const char* fifo;     // below the application folder
    const char* namedIn;  // the log that names it
    const char* function;
  };
  for (const Case& c : {Case{"about.dat", "Config/about.dat", "log/debug_gui.txt", "AboutDatToLog"},
                        Case{"the GUI debug log", "log/debug_gui.txt", "log/debug_pub.txt", "LogToDebugFile"}}) {
    SCOPED_TRACE(c.what);
    AppFolder app;
    prepare(app);
    const QString fifo = app.root() + "/" + c.fifo;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(fifo).absolutePath()));
    QFile::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0644), 0);
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    service.start();
    ASSERT_TRUE(waitForBox(service.pid())) << "start-up did not reach its debug notice";
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(kWaitMs), 0);
    struct stat st;
    ASSERT_EQ(::lstat(fifo.toLocal8Bit().constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced";
    const QString named = QString("%1 is a FIFO").arg(fifo);
    EXPECT_NE(find(readLog(app.root() + "/" + c.namedIn, c.namedIn), c.function, named), nullptr)
        << "the refusal was not logged";
  }
}

// A settings file saved with a UTF-8 byte-order mark, as some editors save
// it, is read (its debug level shows the notice) and saved at the quit like
// any other: no failure told, no copy kept, nothing for the next start to
// tell.
TEST_F(ServiceTest, ASettingsFileWithAByteOrderMarkIsSavedWithoutAFalseAlarm) {
  AppFolder app;
  prepare(app);
  app.set("MT/enableMT", 1);
  const QByteArray plain = app.bytes("Config/serverconfig.dat");
  {
    QFile file(app.settingsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write("\xEF\xBB\xBF" + plain), plain.size() + 3);
  }
  RuntimeDir runtime;
  Service service(app, *x_, runtime);
  service.start();
  ASSERT_TRUE(closeBox(service.pid())) << "no debug notice: the settings were not read";
  ASSERT_TRUE(waitUntil([&] { return inEventLoop(app); }, kWaitMs, 20)) << "start-up did not reach the event loop";
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 0);
  EXPECT_EQ(app.get("COMMON/enableMT").toInt(), 1) << "the quit's settings were not saved";
  EXPECT_FALSE(QFileInfo::exists(app.root() + "/Config/serverconfig.dat.not-saved"));
  const std::vector<LogLine> log = app.log();
  EXPECT_NE(find(log, "DealWithQuit", "Quit app OK!!!"), nullptr);
  EXPECT_EQ(find(log, "SaveQuitSettings", "failed"), nullptr);
}

// The settings file's name taken over while the service runs: by a pipe, a
// folder, a link to nothing, a link to a pipe, and (as root) a link to a
// device node of its own. The quit writes none of them and waits on none:
// its save is done within a second of the signal, the exit code is 0, the
// name and what it leads to are left as they were, and the settings (the
// quit's own with the rest) are kept in serverconfig.dat.not-saved. The
// next start says where they are.
TEST_F(ServiceTest, TheQuitSavesOnlyARegularFileAndKeepsTheSettingsOtherwise) {
  struct Case {
    const char* what;
    std::function<bool(const QString& config)> make;  // in place of serverconfig.dat
    const char* why;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [](const QString& c) { return ::mkfifo((c + "/serverconfig.dat").toLocal8Bit().constData(), 0644) == 0; },
       "is a FIFO"},
      {"a directory", [](const QString& c) { return QDir().mkdir(c + "/serverconfig.dat"); }, "is a directory"},
      {"a link to nothing", [](const QString& c) { return QFile::link("gone", c + "/serverconfig.dat"); },
       "is a link to nothing"},
      {"a link to a FIFO",
       [](const QString& c) {
         return ::mkfifo((c + "/pipe").toLocal8Bit().constData(), 0644) == 0 && QFile::link("pipe", c + "/serverconfig.dat");
       },
       "is a link to a FIFO"},
      {"a link to a device node",
       [](const QString& c) {
         return ::mknod((c + "/fakefull").toLocal8Bit().constData(), S_IFCHR | 0666, makedev(1, 7)) == 0 &&
                QFile::link("fakefull", c + "/serverconfig.dat");
       },
       "is a link to a character device"},
  };
  struct Run {
    const Case* c;
    std::unique_ptr<AppFolder> app;
    std::unique_ptr<RuntimeDir> runtime;
    std::unique_ptr<Service> service;
  };
  // One start after the other: a debug notice closed with a key while
  // another service's notice comes up could take the key from it.
  std::vector<Run> runs;
  bool devices = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Run run{&c, std::make_unique<AppFolder>(), std::make_unique<RuntimeDir>(), nullptr};
    prepare(*run.app);
    run.app->set("MT/enableMT", 1);  // written back by the quit under COMMON
    run.service = std::make_unique<Service>(*run.app, *x_, *run.runtime);
    ASSERT_TRUE(startToTheEventLoop(*run.service, *run.app));
    const QString config = run.app->root() + "/Config";
    ASSERT_TRUE(QFile::remove(config + "/serverconfig.dat"));
    if (!c.make(config)) {
      ASSERT_EQ(std::string(c.what), "a link to a device node") << "cannot make " << c.what;
      devices = false;
      ASSERT_TRUE(QFile::link("pipe-less", config + "/serverconfig.dat"));  // a link to nothing instead
    }
    runs.push_back(std::move(run));
  }
  // One quit after the other, each quit's second widened by the stall the
  // machine imposed on that quit alone.
  for (Run& run : runs) {
    SCOPED_TRACE(run.c->what);
    const QString config = run.app->root() + "/Config";
    const QString file = config + "/serverconfig.dat";
    int boundMs = 0;
    {
      tessaly::test::StallWatch watch(quitWatched(*run.service));
      run.service->signal(SIGTERM);
      EXPECT_EQ(run.service->waitForExit(), 0);
      boundMs = watch.boundMs(1000);
    }
    const std::vector<LogLine> log = run.app->log();
    const LogLine* signalled = find(log, "main", "termination signal: quitting");
    const LogLine* failed = find(log, "SaveQuitSettings", "saving " + file + " failed: it ");
    EXPECT_NE(signalled, nullptr);
    EXPECT_NE(failed, nullptr) << "the failure was not logged";
    if (failed != nullptr && (devices || std::string(run.c->what) != "a link to a device node")) {
      EXPECT_TRUE(failed->text.endsWith(run.c->why)) << failed->text.toStdString();
    }
    if (failed != nullptr && signalled != nullptr) {
      EXPECT_LE(failed->clock - signalled->clock, boundMs) << "the quit's save came late";
    }
    EXPECT_EQ(find(log, "DealWithQuit", "Quit app OK!!!"), nullptr);
    // Left as they were.
    const QFileInfo info(file);
    EXPECT_FALSE(info.isFile());
    EXPECT_FALSE(QFileInfo::exists(config + "/gone"));
    struct stat st;
    if (::stat((config + "/fakefull").toLocal8Bit().constData(), &st) == 0) {
      EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device node was replaced";
      EXPECT_EQ(st.st_rdev, makedev(1, 7));
    }
    // The settings kept, the quit's with the rest.
    const QString kept = config + "/serverconfig.dat.not-saved";
    EXPECT_TRUE(QFileInfo(kept).isFile());
    QSettings copy(kept, QSettings::IniFormat);
    EXPECT_EQ(copy.value("COMMON/enableMT").toInt(), 1);
    EXPECT_EQ(copy.value("LAN/enableLan").toInt(), 0);
    EXPECT_FALSE(copy.value("COMMON/version").toString().isEmpty());
  }
  // The next start tells where the settings are, and keeps them under a
  // name of their own once its box is closed.
  Run& first = runs.front();
  const QString config = first.app->root() + "/Config";
  ASSERT_TRUE(QFile::remove(config + "/serverconfig.dat"));
  ASSERT_TRUE(QFile::copy(config + "/serverconfig.dat.not-saved", config + "/serverconfig.dat"));
  Service again(*first.app, *x_, *first.runtime);
  again.start();
  ASSERT_TRUE(waitUntil([&] { return find(first.app->log(), "ReadCfgValue", "they are kept in " + config) != nullptr; },
                        kWaitMs, 20))
      << "the next start did not tell where the settings are";
  ASSERT_TRUE(closeBox(again.pid())) << "no box naming the settings";
  QStringList names;
  EXPECT_TRUE(waitUntil([&] {
    names = QDir(config).entryList({"serverconfig.dat.not-saved*"}, QDir::Files);
    return names.size() == 1 && names.first() != "serverconfig.dat.not-saved";
  }, kWaitMs, 20)) << names.join(' ').toStdString();
  ASSERT_EQ(names.size(), 1);
  EXPECT_TRUE(find(first.app->log(), "ReadCfgValue", "they are kept in " + config + "/" + names.first()) != nullptr);
  again.signal(SIGKILL);
  again.waitForExit();
  if (!devices) TESSALY_SKIP_OUTSIDE_CI("a device node cannot be made here");
}

// An application folder on a read-only mount: a second start from it with a
// runtime folder of its own (its lock there is free) is refused all the
// same, by the lock on the folder, which needs no file written there.
TEST_F(ServiceTest, ASecondStartFromAReadOnlyApplicationFolderIsRefusedWhateverItsRuntimeFolder) {
  AppFolder app;
  prepare(app);
  app.set("COMMON/debuglevel", 0);
  tessaly::test::ReadOnlyMount mount(app.root(), app.root());
  if (!mount.bound()) TESSALY_SKIP_OUTSIDE_CI("bind mounts are not allowed here");
  ASSERT_TRUE(mount.readOnly()) << "the mount can still be written";

  RuntimeDir firstRuntime;
  Service first(app, *x_, firstRuntime);
  first.start();
  // The folder cannot be written: the box saying changes will not be kept.
  ASSERT_TRUE(closeBox(first.pid())) << "no box about the folder";
  ASSERT_TRUE(waitForMainWindow(first.pid()));
  EXPECT_TRUE(firstRuntime.lockHeld());

  RuntimeDir secondRuntime;
  Service second(app, *x_, secondRuntime);
  second.start();
  ASSERT_TRUE(closeBox(second.pid())) << "no box that the service already runs";
  EXPECT_EQ(second.waitForExit(), 0);
  EXPECT_FALSE(secondRuntime.lockHeld());
  EXPECT_TRUE(first.running());
  first.signal(SIGKILL);
  first.waitForExit();
}

// A fresh installation on a read-only mount, started before any settings
// file was made there: the service runs on the default settings, with the
// box saying that changes will not be kept, as an installation whose file
// was made does; no fatal box, no exit.
TEST_F(ServiceTest, AFreshReadOnlyInstallationRunsOnTheDefaults) {
  // The default settings switch nothing off.
  if (!networkNamespaceAvailable()) TESSALY_SKIP_OUTSIDE_CI("the default settings need a network of their own");
  AppFolder app;
  prepare(app);
  ASSERT_TRUE(QFile::remove(app.settingsPath()));
  tessaly::test::ReadOnlyMount mount(app.root(), app.root());
  if (!mount.bound()) TESSALY_SKIP_OUTSIDE_CI("bind mounts are not allowed here");
  ASSERT_TRUE(mount.readOnly()) << "the mount can still be written";

  RuntimeDir runtime;
  Service service(app, *x_, runtime);
  service.start();
  ASSERT_TRUE(answerTheOneBox(service.pid())) << "no box about the folder, or more";
  EXPECT_TRUE(service.running());
  EXPECT_TRUE(runtime.lockHeld());
  EXPECT_FALSE(QFileInfo::exists(app.settingsPath()));
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 0);
}


// The quit measured from outside the service, from SIGTERM to the process's
// end, while a board or a line keeps one of its threads in an exchange: it
// ends with exit 0 within a second, widened by the stall the machine imposed
// on the test or the service meanwhile.
class QuitFromOutsideTest : public ServiceTest {
 protected:
  static constexpr int kQuitBoundMs = 1000;

  void timeTheQuit(Service& service) {
    tessaly::test::StallWatch watch(quitWatched(service));
    QElapsedTimer took;
    took.start();
    service.signal(SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return service.waitForExit(1) != -1000 || !service.running(); }, kQuitMs, 0));
    const int ms = static_cast<int>(took.elapsed());
    const int bound = watch.boundMs(kQuitBoundMs);
    EXPECT_EQ(service.waitForExit(0), 0) << "not a normal exit with code 0";
    std::printf("the quit took %d ms from outside (bound with the machine's stall: %d ms)\n", ms, bound);
    EXPECT_LT(ms, bound) << "the quit came late";
  }
};

// A pen resting on the IR whiteboard (a report every 10 ms): the board's
// thread ends at once and gives the board back its no-driver mode, which
// it writes without waiting for the echo behind the pen's reports.
TEST_F(QuitFromOutsideTest, APenRestingOnTheWhiteboard) {
  AppFolder app;
  prepare(app);
  const QString socketPath = app.home() + "/whiteboard.sock";
  Whiteboard board(socketPath);
  RuntimeDir runtime;
  Service service(app, *x_, runtime, {{"TESSALY_VHID", socketPath}});
  startWithPlayer(socketPath, board, service);
  holdPenDown(board);
  if (::testing::Test::HasFatalFailure()) return;
  timeTheQuit(service);
  EXPECT_TRUE(board.command("modes").endsWith(" 2")) << "the board was not given back its no-driver mode";
  bool down = true;
  EXPECT_TRUE(tessaly::test::leftButtonDown(x_->display(), down) && !down) << "the quit left the button pressed";
}

// A serial line where nobody answers (the adapter of another device), in
// the port table: the quit comes while the scan's EM handshake waits for an
// answer on it.
TEST_F(QuitFromOutsideTest, ASilentSerialLineBeingProbed) {
  AppFolder app;
  prepare(app);
  tessaly::sim::PtyLine line;
  ASSERT_TRUE(line.ok());
  RuntimeDir runtime;
  Service service(app, *x_, runtime, {{"TESSALY_SERIAL_PORTS", QString::fromStdString(line.slavePath())}});
  service.start();
  ASSERT_TRUE(closeBox(service.pid()));
  ASSERT_TRUE(waitUntil([&] { return inEventLoop(app); }, kWaitMs, 20));
  // A probe that begins from here: one under way when the quit comes.
  const auto handshakes = [&] {
    int n = 0;
    for (const LogLine& l : app.log()) n += l.function == "EMCOM_HandShake" && l.text == "Begin." ? 1 : 0;
    return n;
  };
  const int before = handshakes();
  ASSERT_TRUE(waitUntil([&] { return handshakes() > before; }, kWaitMs, 2)) << "the line was never probed";
  timeTheQuit(service);
}

TEST_F(ServiceTest, AWhiteboardIsIdentifiedAndItsTouchesMoveThePointer) {
  AppFolder app;
  prepare(app);
  const QString socketPath = app.home() + "/whiteboard.sock";
  Whiteboard board(socketPath);
  RuntimeDir runtime;
  Service service(app, *x_, runtime, {{"TESSALY_VHID", socketPath}});
  startWithPlayer(socketPath, board, service);
  const std::vector<LogLine> log = app.log();
  EXPECT_NE(find(log, "HID_Scan", "HID_GetFlashInfo OK"), nullptr);
  EXPECT_NE(find(log, "Pub_BoardConnected", "comNo:601"), nullptr);
  EXPECT_NE(find(log, "Pub_BoardConnected", "subType:3175"), nullptr);

  // Each touch moves the X pointer, as an independent client sees it, to
  // the pixel the service computed for it, which is where the calibration
  // puts the touch.
  ASSERT_TRUE(xdotool({"mousemove", "5", "5"}));
  int lastX = 5, lastY = 5;
  // The simulated board's stored calibration sits 300 units right of and 200
  // units above an exact fit, so a touch lands there on the 1280x1024 screen.
  struct Touch {
    const char* command;
    int rawX, rawY;
  };
  for (const Touch& t : {Touch{"touch 16384 16384", 16384, 16384}, Touch{"touch 5000 5000", 5000, 5000}}) {
    const char* touch = t.command;
    const int expectedX = static_cast<int>((t.rawX - 300) / 65535.0 * 1280);
    const int expectedY = static_cast<int>((t.rawY + 200) / 65535.0 * 1024);
    ASSERT_EQ(board.command(touch), "ok touch");
    int x = 0, y = 0;
    ASSERT_TRUE(pointerMovedFrom(lastX, lastY, x, y)) << touch << " did not move the pointer";
    EXPECT_TRUE(x >= 0 && x < 1280 && y >= 0 && y < 1024) << x << ", " << y;
    int loggedX = -1, loggedY = -1;
    lastLoggedPixel(app, loggedX, loggedY);
    EXPECT_EQ(x, loggedX) << touch;
    EXPECT_EQ(y, loggedY) << touch;
    EXPECT_NEAR(x, expectedX, 3) << touch;
    EXPECT_NEAR(y, expectedY, 3) << touch;
    ASSERT_EQ(board.command("up"), "ok up");
    lastX = x;
    lastY = y;
  }
  // A pen held down at the quit: the left button is down for every X client
  // until the quit releases what the service pressed. The quit ends with
  // exit 0 after pointer events, not in an abort from static destructors.
  quitWithPenHeld(board, service, SIGTERM);
}

// A SIGTERM while the whiteboard is being connected (its flash still being
// read): the service ends within a second of the signal, on its own clock,
// and the board, which the stop found before its driver mode, was never
// switched to it. The signal goes out as the board receives its serial
// number's read. The second is widened by the stall the machine imposed.
TEST_F(ServiceTest, ASigtermWhileAWhiteboardIsConnectedEndsTheServiceWithinASecond) {
  AppFolder app;
  prepare(app);
  const QString socketPath = app.home() + "/whiteboard.sock";
  Whiteboard board(socketPath);
  RuntimeDir runtime;
  Service service(app, *x_, runtime, {{"TESSALY_VHID", socketPath}});
  ASSERT_EQ(board.line(), "listening " + socketPath);
  service.start();
  ASSERT_TRUE(closeBox(service.pid()));
  ASSERT_EQ(board.line(), "attached");
  const QString comLog = app.root() + "/log/debug_com.txt";
  // Package 34, the serial number: the flash read after the subtype's.
  ASSERT_TRUE(waitUntil(
      [&] {
        for (const LogLine& l : readLog(comLog, "debug_com.txt"))
          if (l.function == "HID_FlashRead" && l.text.contains("write [32](02 F2 22")) return true;
        return false;
      },
      kWaitMs, 2))
      << "the board's flash was never read";
  int boundMs = 0;
  {
    tessaly::test::StallWatch watch(quitWatched(service));
    service.signal(SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return service.waitForExit(10) != -1000 || !service.running(); }, kQuitMs, 0));
    boundMs = watch.boundMs(1000);
  }
  EXPECT_EQ(service.waitForExit(0), 0) << "not a normal exit with code 0";
  const std::vector<LogLine> log = app.log();
  const LogLine* signalled = find(log, "main", "termination signal: quitting");
  const LogLine* quitted = find(log, "DealWithQuit", "Quit app OK!!!");
  ASSERT_NE(signalled, nullptr);
  ASSERT_NE(quitted, nullptr);
  std::printf("the quit took %d ms of the service's clock (bound with the machine's stall: %d ms)\n",
              quitted->clock - signalled->clock, boundMs);
  EXPECT_EQ(find(log, "Pub_BoardConnected", "comNo:601"), nullptr) << "the board was connected after the signal";
  EXPECT_EQ(board.command("modes").toStdString(), "modes") << "the board's work mode was changed";
  EXPECT_LT(quitted->clock - signalled->clock, boundMs) << "the quit came late";
}

// The desktop switched through XRandR while the service runs (as the
// desktop's display settings do; the count of screens stays one) to sizes
// larger and smaller than the one it started on, back, and to one whose width
// and height are swapped: every kind of board keeps landing where a fresh
// start at that size puts its touches (its calibration's pixel, within 3 px),
// the far corner inside the screen rather than held at an earlier size's
// edge. Xvfb cannot grow its framebuffer past the size it started with: it
// starts at the largest size and is switched to the start size before the
// service starts.
TEST_F(ServiceTest, TouchesFollowTheDesktopThroughEverySizeItTakes) {
  struct Size {
    int width, height;
  };
  // The start, grown, shrunk, back, turned.
  const Size sizes[] = {{1280, 1024}, {1920, 1200}, {1024, 768}, {1280, 1024}, {1024, 1280}};
  enum class Kind { FlashWhiteboard, FlashFrame, SettingsSerialIr };
  struct Row {
    const char* name;
    Kind kind;
    int offsetX, offsetY;  // where the board's calibration puts a touch, from its raw units
  };
  // The simulated boards' stored calibration sits 300 units right of and 200
  // units above an exact fit; the serial board's set in the settings fits.
  const Row rows[] = {{"IR whiteboard calibrated in its flash", Kind::FlashWhiteboard, -300, 200},
                      {"capacitive multi-touch frame calibrated in its flash", Kind::FlashFrame, -300, 200},
                      {"serial IR board calibrated in the settings", Kind::SettingsSerialIr, 0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    x_ = std::make_unique<Xvfb>("1920x1280x24");
    ASSERT_TRUE(x_->ok()) << x_->error();
    observer_.reset();
    // The server offers the size it started with; the others are added.
    for (const Size& s : {sizes[0], sizes[1], sizes[2], sizes[4]})
      ASSERT_TRUE(tessaly::test::addOutputMode(x_->display(), s.width, s.height));
    const auto desktop = tessaly::platform::createXRandrScreenResolution(x_->display());
    ASSERT_EQ(desktop->change(sizes[0].width, sizes[0].height), tessaly::platform::ResolutionChange::Changed);

    AppFolder app;
    prepare(app);
    RuntimeDir runtime;
    const QString socketPath = app.home() + "/board.sock";
    std::unique_ptr<BoardPlayer> hid;
    std::unique_ptr<tessaly::test::ScriptedProcess> serial;
    std::unique_ptr<Service> service;
    std::function<bool(int, int)> report;  // one report of a finger at (x, y)
    std::function<void()> lift;
    if (row.kind == Kind::SettingsSerialIr) {
      setEdgeCalibration(app, "PointInfo0");
      ASSERT_NO_FATAL_FAILURE(startWithSerialIrBoard(app, runtime, serial, service));
      report = [&](int x, int y) {
        return serial->command("touch " + std::to_string(x) + " " + std::to_string(y)) == "ok touch";
      };
      lift = [&] { ASSERT_EQ(serial->command("up"), "ok up"); };
    } else {
      const bool frame = row.kind == Kind::FlashFrame;
      hid = frame ? std::make_unique<BoardPlayer>("tessaly-multitouch", socketPath, QStringList{"--type", "15"})
                  : std::make_unique<Whiteboard>(socketPath);
      service = std::make_unique<Service>(app, *x_, runtime, std::map<QString, QString>{{"TESSALY_VHID", socketPath}});
      startWithPlayer(socketPath, *hid, *service);
      report = [&, frame](int x, int y) {
        if (frame) return hid->command(QString("report d:0:%1:%2").arg(x).arg(y)) == "ok report";
        return hid->command(QString("touch %1 %2").arg(x).arg(y)) == "ok touch";
      };
      lift = [&, frame] {
        ASSERT_EQ(hid->command(frame ? QString("report u:0:0:0") : QString("up")), frame ? "ok report" : "ok up");
      };
    }
    ASSERT_TRUE(waitUntil([&] { return find(app.log(), "BoardConnected", "BoardConnected(") != nullptr; }, kWaitMs, 20))
        << "the GUI never heard of the board";

    for (const Size& screen : sizes) {
      const QString size = QString("%1x%2").arg(screen.width).arg(screen.height);
      SCOPED_TRACE(size.toStdString());
      if (&screen != &sizes[0]) {
        const QString layout = QString("Screen(%1, %2)").arg(screen.width).arg(screen.height);
        const auto reads = [&] {
          int n = 0;
          for (const LogLine& l : app.log()) n += l.function == "applyScreenLayout" && l.text.startsWith(layout);
          return n;
        };
        const int before = reads();
        ASSERT_EQ(desktop->change(screen.width, screen.height), tessaly::platform::ResolutionChange::Changed);
        ASSERT_TRUE(waitUntil([&] { return reads() > before; }, kWaitMs, 20))
            << "the service did not re-read the screens";
      }
      // The board's centre and its far corner, each from a known place (a
      // smaller screen has moved the pointer into it).
      for (const std::pair<int, int>& raw : {std::make_pair(32768, 32768), std::make_pair(63788, 63288)}) {
        ASSERT_TRUE(xdotool({"mousemove", "5", "5"}));
        const int expectedX = static_cast<int>((raw.first + row.offsetX) / 65535.0 * screen.width);
        const int expectedY = static_cast<int>((raw.second + row.offsetY) / 65535.0 * screen.height);
        // The finger stays until the pointer is where this touch puts it: the
        // IR pipeline moves it once a stroke's reports have passed its
        // filters, a report that comes while the screens are applied is
        // dropped, and the lift of the touch before may reach the desktop
        // after the move to the start (its tap at its own place), so a pointer
        // that merely left the start says nothing of this touch.
        int x = 0, y = 0;
        const bool landed = waitUntil(
            [&] {
              return report(raw.first, raw.second) && pointer(x, y) && std::abs(x - expectedX) <= 3 &&
                     std::abs(y - expectedY) <= 3;
            },
            kWaitMs, 10);
        EXPECT_TRUE(landed) << "the touch at (" << raw.first << ", " << raw.second << ") left the pointer at (" << x
                            << ", " << y << "), not within 3 px of (" << expectedX << ", " << expectedY << ")";
        lift();
      }
    }
    service->signal(SIGKILL);
    service->waitForExit(5000);
    observer_.reset();
  }
}

// The terminal closing (SIGHUP) and SIGQUIT end the service the orderly way,
// like SIGTERM: exit 0, the pen's button released, the settings saved.
TEST_F(ServiceTest, HangupAndQuitSignalsTakeTheOrderlyQuit) {
  for (int sig : {SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    AppFolder app;
    prepare(app);
    // Written back by the quit under COMMON.
    app.set("MT/enableMT", 1);
    const QString socketPath = app.home() + "/whiteboard.sock";
    Whiteboard board(socketPath);
    RuntimeDir runtime;
    Service service(app, *x_, runtime, {{"TESSALY_VHID", socketPath}});
    startWithPlayer(socketPath, board, service);
    ASSERT_EQ(app.get("COMMON/enableMT").toInt(), 0);
    quitWithPenHeld(board, service, sig);
    EXPECT_EQ(app.get("COMMON/enableMT").toInt(), 1) << "the quit's settings were not saved";
  }
}

// The mask of one line ("SigIgn", "SigCgt") of /proc/<pid>/status; 0 when
// not read.
quint64 signalMask(qint64 pid, const QByteArray& line) {
  QFile status(QString("/proc/%1/status").arg(pid));
  if (!status.open(QFile::ReadOnly)) return 0;
  for (const QByteArray& l : status.readAll().split('\n')) {
    if (l.startsWith(line + ":")) return l.mid(line.size() + 1).trimmed().toULongLong(nullptr, 16);
  }
  return 0;
}

bool inMask(quint64 mask, int sig) { return (mask >> (sig - 1)) & 1; }

// A signal the service was started with ignored stays ignored: nohup's
// SIGHUP, a script's background job's SIGINT and SIGQUIT. Sent to the
// running service, it does nothing: the service stays the one instance (a
// second start is refused) and quits, in order, at SIGTERM. SIGTERM, the
// launcher's own request to end, quits in order even when it came ignored.
TEST_F(ServiceTest, ASignalIgnoredAtTheStartStaysIgnoredAndSigtermQuitsInOrder) {
  struct Case {
    const char* what;
    std::vector<int> ignored;  // at the start
    std::vector<int> sent;     // before SIGTERM; each must do nothing
  };
  const Case cases[] = {
      {"nohup: SIGHUP ignored", {SIGHUP}, {SIGHUP}},
      {"a script's background job: SIGINT and SIGQUIT ignored", {SIGINT, SIGQUIT}, {SIGINT, SIGQUIT}},
      {"SIGQUIT alone ignored", {SIGQUIT}, {SIGQUIT}},
      {"SIGTERM and SIGHUP ignored", {SIGTERM, SIGHUP}, {SIGHUP}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppFolder app;
    prepare(app);
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    service.startIgnoring(c.ignored);
    ASSERT_TRUE(startToTheEventLoop(service, app));
    const quint64 ignored = signalMask(service.pid(), "SigIgn");
    const quint64 caught = signalMask(service.pid(), "SigCgt");
    for (int sig : c.ignored) {
      if (sig == SIGTERM) continue;
      EXPECT_TRUE(inMask(ignored, sig) && !inMask(caught, sig)) << "signal " << sig << " no longer ignored";
    }
    EXPECT_TRUE(inMask(caught, SIGTERM)) << "SIGTERM not caught";
    for (int sig : c.sent) service.signal(sig);

    // The service still holds the instance: a second start is refused.
    Service again(app, *x_, runtime);
    again.start();
    ASSERT_TRUE(closeBox(again.pid())) << "no single-instance warning";
    EXPECT_EQ(again.waitForExit(), 0);
    ASSERT_FALSE(service.ended()) << "an ignored signal ended the service";
    EXPECT_EQ(find(app.log(), "main", "termination signal"), nullptr) << "an ignored signal was taken for a quit";

    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
    EXPECT_NE(find(app.log(), "DealWithQuit", "Quit app OK!!!"), nullptr) << "not the orderly quit";
  }
}

// Sees a process close a lock file of the runtime folder (inotify): a
// start's try at the single-instance lock (an open for writing), or its look
// at the mark a holder wrote there (an open for reading).
class LockFileTries {
 public:
  explicit LockFileTries(const RuntimeDir& runtime) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, runtime.path().toLocal8Bit().constData(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
  }
  ~LockFileTries() {
    if (fd_ >= 0) ::close(fd_);
  }
  LockFileTries(const LockFileTries&) = delete;
  LockFileTries& operator=(const LockFileTries&) = delete;
  bool ok() const { return fd_ >= 0; }
  // Whether a try came since the last look.
  bool tried() {
    alignas(inotify_event) char buffer[4096];
    bool seen = false;
    ssize_t n;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const QString name = event->len > 0 ? QString::fromLocal8Bit(event->name) : QString();
        seen = seen || (name.startsWith("Tessaly") && name.endsWith(".lock"));
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return seen;
  }

 private:
  int fd_;
};

// The runtime folder a restart's second start sees.
enum class SecondRuntime {
  TheFirsts,  // each service in a network of its own: the lock file refuses the second
  None,       // a start from cron, ssh or su, in the first's network: the name refuses it
  Another,    // in a network of its own: the application folder's lock refuses it
};

class RestartTest : public ServiceTest, public ::testing::WithParamInterface<SecondRuntime> {};

// A restart: SIGTERM to the running service, then a second start. Whenever
// the second start makes its single-instance check during the first run's
// quit, it waits for that run's end and runs on as the one instance; the
// first ends with exit 0. Whatever runtime folder the second start sees (the
// parameter). Played as a user does (the second start a moment after the
// signal), and with the second start's check made while the first run is
// held at a step of its quit (held until the check has tried the lock or
// looked at the first's mark, or refused the start, so that the check
// surely meets the quit).
TEST_P(RestartTest, ARestartWhileTheFirstRunQuitsLeavesTheSecondOneRunning) {
  struct Moment {
    const char* what;
    int afterMs;            // the second start this long after the signal
    const char* function;   // else: the first run held once it logged this,
    const char* text;       //   the second start held before its check till then
  };
  const Moment moments[] = {
      {"a start at once", 0, nullptr, nullptr},
      {"a start 20 ms later", 20, nullptr, nullptr},
      {"a start 100 ms later", 100, nullptr, nullptr},
      {"the check as the signal is taken", 0, "main", "termination signal: quitting"},
      {"the check while the threads stop", 0, "DealWithQuit", "DeviceScan_Stop()"},
      {"the check while the settings are saved", 0, "DealWithQuit", "Save config start"},
      {"the check with the logs closed", 0, "DealWithQuit", "Quit app OK!!!"},
  };
  // One restart: a failure ends its row only. outran: the first run ended
  // before the test could hold it at the row's step (a loaded machine may
  // run it from the step's line to its end before the test has read that
  // line), which leaves nothing of the row played.
  const auto restart = [&](const Moment& row, bool& outran) {
    outran = false;
    AppFolder app;
    prepare(app);
    RuntimeDir runtime, otherRuntime, temp;
    Service first(app, *x_, runtime);
    ASSERT_TRUE(startToTheEventLoop(first, app));

    const bool another = GetParam() == SecondRuntime::Another;
    Service second(app, *x_, another ? otherRuntime : runtime);
    // Where the second start keeps its lock file.
    QString secondLocks = another ? otherRuntime.path() : runtime.path();
    if (GetParam() == SecondRuntime::None) {
      second.withoutVariable("XDG_RUNTIME_DIR");
      // A temporary folder of the test's own, for its private runtime folder.
      second.setEnvironment("TMPDIR", temp.path());
      second.joinNetworkOf(first);
      secondLocks = QString("%1/tessaly-%2").arg(temp.path()).arg(getuid());
    }
    const bool held = row.function != nullptr;
    if (held) {
      second.holdAt("instance");
      second.start();
      ASSERT_TRUE(waitUntil([&] { return allThreadsStopped(second.pid()); }, kWaitMs, 10)) << "the second start was not held";
    }
    first.signal(SIGTERM);
    if (held) {
      ASSERT_TRUE(waitUntil([&] { return find(app.log(), row.function, row.text) != nullptr; }, kWaitMs, 2))
          << "the quit did not come to that step";
      first.signal(SIGSTOP);
      ASSERT_TRUE(waitUntil([&] { return first.ended() || allThreadsStopped(first.pid()); }, kWaitMs, 2));
      outran = first.ended();
      if (outran) return;
      LockFileTries tries(runtime);
      ASSERT_TRUE(tries.ok());
      second.signal(SIGCONT);
      ASSERT_TRUE(waitUntil([&] { return tries.tried() || second.ended() || visibleWindows(second.pid()) > 0; },
                            kWaitMs, 5))
          << "the second start neither tried the lock nor looked at the first run's mark";
      first.signal(SIGCONT);
    } else {
      // The moment of the restart, not a wait for anything.
      if (row.afterMs > 0) QThread::msleep(static_cast<unsigned long>(row.afterMs));
      second.start();
    }
    EXPECT_EQ(first.waitForExit(), 0);
    // The second start's first box: the debug notice of a start that went
    // on, or the warning of one refused, which then ends.
    ASSERT_TRUE(closeBox(second.pid())) << "the second start showed no box";
    ASSERT_TRUE(waitUntil(
        [&] { return second.ended() || (inEventLoop(app) && find(app.log(), "DealWithQuit") == nullptr); }, kWaitMs,
        20));
    ASSERT_FALSE(second.ended()) << "the second start was refused: no service runs";
    EXPECT_TRUE(instanceLockHeldIn(secondLocks));
    second.signal(SIGTERM);
    EXPECT_EQ(second.waitForExit(), 0);
  };
  // A row the first run outran is played again, a few times at most.
  constexpr int kPlays = 5;
  for (const Moment& row : moments) {
    SCOPED_TRACE(row.what);
    bool outran = false;
    for (int play = 0; play < kPlays && (play == 0 || outran); ++play) restart(row, outran);
    EXPECT_FALSE(outran) << "the first run ended before it was held, " << kPlays << " times";
  }
}

INSTANTIATE_TEST_SUITE_P(SecondStartSees, RestartTest,
                         ::testing::Values(SecondRuntime::TheFirsts, SecondRuntime::None, SecondRuntime::Another),
                         [](const ::testing::TestParamInfo<SecondRuntime>& info) {
                           return info.param == SecondRuntime::TheFirsts ? "TheFirstRunsRuntimeFolder"
                                  : info.param == SecondRuntime::None    ? "NoRuntimeFolderInTheFirstRunsNetwork"
                                                                         : "AnotherRuntimeFolder";
                         });

// Two screens: the main screen is the window system's primary head, the sub
// screen the other one, and a board remembered for the sub screen (by its
// serial number's beginning in BoardScreen1) has its touches mapped into the
// sub screen's rectangle. Xvfb puts both heads at (0, 0), so the heads differ
// in size only: a touch lands at its own pixel on each.
TEST_F(ServiceTest, ABoardRememberedForTheSubScreenTouchesTheOtherHead) {
  x_ = std::make_unique<Xvfb>(std::vector<std::string>{"1024x768x24", "800x600x24"}, true);
  if (!x_->ok()) TESSALY_SKIP_OUTSIDE_CI("no X server of two heads: " << x_->error());
  struct Row {
    const char* name;
    int position;  // 1: the main screen; otherwise the sub screen
    int width, height, startX, startY;
  };
  for (const Row& row : {Row{"sub", 2, 800, 600, 0, 0}, Row{"main", 1, 1024, 768, 0, 0}}) {
    SCOPED_TRACE(row.name);
    AppFolder app;
    prepare(app);
    // The simulated whiteboard's serial number as the service reads it: its
    // subtype, then the one in its flash.
    app.set("BoardScreen1/SN", "3175-SN12345");
    app.set("BoardScreen1/position", row.position);
    const QString socketPath = app.home() + "/whiteboard.sock";
    Whiteboard board(socketPath);
    RuntimeDir runtime;
    Service service(app, *x_, runtime, {{"TESSALY_VHID", socketPath}});
    startWithPlayer(socketPath, board, service);
    const std::vector<LogLine> log = app.log();
    // The service saw both heads, the first one primary.
    ASSERT_NE(find(log, "applyScreenLayout", "screen sum[2], primary[0]"), nullptr);
    EXPECT_NE(find(log, "applyScreenLayout", "Screen(1024, 768) (800, 600 -- 0, 0)"), nullptr);
    // The board's last rectangle is the assigned head's.
    QString rect;
    for (const LogLine& l : log) {
      if (l.function == "Pub_SetScreenParm" && l.text.contains("comNo=601")) rect = l.text.section(')', 1);
    }
    EXPECT_EQ(rect.toStdString(),
              QString("(%1, %2)(%3, %4)").arg(row.width).arg(row.height).arg(row.startX).arg(row.startY).toStdString());

    ASSERT_TRUE(xdotool({"mousemove", "5", "5"}));
    // The stored calibration sits 300 units right of and 200 units above an
    // exact fit.
    const int rawX = 40000, rawY = 40000;
    const int expectedX = row.startX + static_cast<int>((rawX - 300) / 65535.0 * row.width);
    const int expectedY = row.startY + static_cast<int>((rawY + 200) / 65535.0 * row.height);
    ASSERT_EQ(board.command(QString("touch %1 %2").arg(rawX).arg(rawY)), "ok touch");
    int x = 0, y = 0;
    ASSERT_TRUE(pointerMovedFrom(5, 5, x, y)) << "the touch did not move the pointer";
    EXPECT_NEAR(x, expectedX, 3);
    EXPECT_NEAR(y, expectedY, 3);
    EXPECT_TRUE(x >= row.startX && x < row.startX + row.width && y >= row.startY && y < row.startY + row.height)
        << x << ", " << y;
    ASSERT_EQ(board.command("up"), "ok up");
    // Quitting is covered elsewhere; each quit waits out the scan's pause.
    service.signal(SIGKILL);
    service.waitForExit(5000);
    observer_.reset();
  }
}

// A multi-touch frame behind the bridge with TUIO on towards the test's
// receiver on loopback: in every frame the alive set is exactly the touching
// fingers, each finger keeps one session id from down to lift, positions are
// the calibrated ones / 65535 (the simulated frame's stored calibration sits
// a few hundred units off an exact fit), and the X pointer stays put.
// The service in the machine's network, where it binds its fixed ports: these
// run only under the fixed-port lock.
class SharedNetworkServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    if (!fixedPortsHeld())
      TESSALY_SKIP_OUTSIDE_CI("shares the machine's network: runs under the fixed-port lock only");
    ServiceTest::SetUp();
  }
};

TEST_F(SharedNetworkServiceTest, AMultiTouchFrameHandsItsTouchingFingersToTuio) {
  AppFolder app;
  prepare(app);
  OscTestReceiver rx;
  ASSERT_TRUE(rx.isBound());
  // The service shares the test's loopback: nothing that could send beyond it.
  app.set("LAN/enableLan", 0);
  app.set("TUIO/enabletuio", 1);
  app.set("TUIO/IP", "127.0.0.1");
  app.set("TUIO/port", rx.port());
  const QString socketPath = app.home() + "/multitouch.sock";
  BoardPlayer board("tessaly-multitouch", socketPath);
  ASSERT_EQ(board.line(), "listening " + socketPath);

  RuntimeDir runtime;
  Service service(app, *x_, runtime, {{"TESSALY_VHID", socketPath}});
  service.shareNetwork();
  service.start();
  ASSERT_TRUE(closeBox(service.pid()));
  ASSERT_EQ(board.line(), "attached");
  ASSERT_EQ(board.command(QString("ready %1").arg(kBoardReadyMs), kBoardReadyMs + 1000), "ok ready");
  ASSERT_TRUE(xdotool({"mousemove", "5", "5"}));
  rx.receiveAll(200);

  // The report's own cursor frame: object bundles, and whatever of an earlier
  // frame reaches the receiver late on a busy machine, are passed over.
  int lastFseq = -1;
  auto frame = [&](const QString& fingers) {
    EXPECT_EQ(board.command("report " + fingers), "ok report");
    OscDatagram d;
    do {
      if (!rx.receive(d, kWaitMs)) {
        ADD_FAILURE() << fingers.toStdString() << ": no TUIO frame";
        return OscDatagram();
      }
    } while (d.profile() != "/tuio/2Dcur" || d.fseq() <= lastFseq);
    lastFseq = d.fseq();
    return d;
  };
  OscDatagram d = frame("d:0:16384:16384 d:1:49152:32768");
  ASSERT_EQ(d.alive().size(), 2u);
  const int a = d.alive()[0], b = d.alive()[1];
  ASSERT_EQ(d.all("set").size(), 2u);
  EXPECT_NEAR(d.all("set")[0]->floatArg(2), 0.25f, 0.01f);
  EXPECT_NEAR(d.all("set")[1]->floatArg(3), 0.5f, 0.01f);
  const int fseq = d.fseq();
  d = frame("d:0:16384:16384 u:1:49152:32768");
  EXPECT_EQ(d.alive(), (std::vector<int32_t>{a}));
  EXPECT_GT(d.fseq(), fseq);
  d = frame("d:0:20000:16384 d:1:49152:32768");
  ASSERT_EQ(d.alive().size(), 2u);
  EXPECT_EQ(d.alive()[0], a);
  EXPECT_GT(d.alive()[1], b) << "a finger coming back is a new session";
  d = frame("u:0:20000:16384 u:1:49152:32768");
  EXPECT_TRUE(d.alive().empty());
  int x = 0, y = 0;
  ASSERT_TRUE(pointer(x, y));
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 5);
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 0);
}

// With TUIO off the default TUIO port hears nothing from the service over its
// start and its quit (a TUIO client there keeps its cursors). Other processes
// may use the port: datagrams are attributed by the service's UDP sockets.
TEST_F(SharedNetworkServiceTest, WithTuioOffTheDefaultTuioPortHearsNothingOverStartAndQuit) {
  AppFolder app;
  prepare(app);
  OscTestReceiver defaultPort(3333);
  ASSERT_TRUE(defaultPort.isBound()) << "127.0.0.1:3333 is taken";
  app.set("LAN/enableLan", 0);
  app.set("TUIO/enabletuio", 0);
  app.set("TUIO/IP", "127.0.0.1");
  app.set("TUIO/port", 3333);
  RuntimeDir runtime;
  Service service(app, *x_, runtime);
  service.shareNetwork();
  defaultPort.drain();
  service.start();
  ASSERT_TRUE(closeBox(service.pid()));
  ASSERT_TRUE(waitUntil([&] { return inEventLoop(app); }, kWaitMs, 20)) << "start-up did not reach the event loop";
  const std::set<uint16_t> servicePorts = udpPortsOfProcess(static_cast<pid_t>(service.pid()));
  EXPECT_TRUE(servicePorts.empty()) << "the service holds a UDP socket with TUIO off";
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 0);
  for (const OscDatagram& d : defaultPort.receiveAll(300)) {
    EXPECT_EQ(servicePorts.count(d.sourcePort), 0u) << "a datagram of the service on 3333";
  }
}

// The OEM frame: the scan's OEM step finds it on the node where the other
// HID boards' handshake got no answer, and its fingers move the X pointer to
// the pixel the service computed.
TEST_F(ServiceTest, AnOemFrameIsFoundByItsOwnScanAndMovesThePointer) {
  AppFolder app;
  prepare(app);
  app.set("LAN/enableLan", 0);
  const QString socketPath = app.home() + "/oem.sock";
  BoardPlayer board("tessaly-oem", socketPath);
  RuntimeDir runtime;
  Service service(app, *x_, runtime, {{"TESSALY_VHID", socketPath}});
  startWithPlayer(socketPath, board, service, 30000);
  const std::vector<LogLine> log = app.log();
  EXPECT_NE(find(log, "OEM_Scan", "get flash info OK"), nullptr);
  EXPECT_NE(find(log, "Pub_BoardConnected", "subType:3175"), nullptr);

  ASSERT_TRUE(xdotool({"mousemove", "5", "5"}));
  int x = 0, y = 0;
  ASSERT_TRUE(waitUntil(
      [&] {
        board.command("report d:0:33000:32000");
        return pointer(x, y) && (x != 5 || y != 5);
      },
      kWaitMs, 20))
      << "the finger did not move the pointer";
  int loggedX = -1, loggedY = -1;
  lastLoggedPixel(app, loggedX, loggedY);
  ASSERT_TRUE(pointer(x, y));
  EXPECT_EQ(x, loggedX);
  EXPECT_EQ(y, loggedY);
  // The board's stored standard points put its centre point on the screen's centre.
  EXPECT_NEAR(x, 640, 3);
  EXPECT_NEAR(y, 512, 3);
  EXPECT_EQ(board.command("report u:0:33000:32000"), "ok report");
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 0);
}

// Touch-protocol boards of both generations (tessaly-touchboard): each is
// taken in by its own generation's connection from its own flash, and its
// finger moves the X pointer, as an independent client sees it, to the pixel
// the service computed. The simulated boards' stored calibration is an exact
// fit, so a touch lands at its own share of the 1280x1024 screen.
TEST_F(ServiceTest, TouchBoardsOfBothGenerationsConnectAndMoveThePointer) {
  struct Row {
    const char* generation;
    const char* connect;    // the function that took the board in
    const char* connected;  // its line once the board's flash was read
  };
  for (const Row& row : {Row{"2", "HID_ConnectTouchNew", "FU_GetCommCfgInfoFromFlash OK"},
                         Row{"1", "HID_ConnectTouch", "FW_GetFlashInfo OK"}}) {
    SCOPED_TRACE(std::string("generation ") + row.generation);
    AppFolder app;
    prepare(app);
    app.set("LAN/enableLan", 0);
    const QString socketPath = app.home() + "/touchboard.sock";
    BoardPlayer board("tessaly-touchboard", socketPath, {"--generation", row.generation});
    RuntimeDir runtime;
    Service service(app, *x_, runtime, {{"TESSALY_VHID", socketPath}});
    startWithPlayer(socketPath, board, service);
    const std::vector<LogLine> log = app.log();
    EXPECT_NE(find(log, row.connect, row.connected), nullptr);
    EXPECT_NE(find(log, "Pub_BoardConnected", "comNo:601"), nullptr);

    ASSERT_TRUE(xdotool({"mousemove", "5", "5"}));
    int lastX = 5, lastY = 5;
    for (const QPoint raw : {QPoint(16384, 16384), QPoint(49152, 40000)}) {
      const QString touch = QString("touch %1 %2").arg(raw.x()).arg(raw.y());
      ASSERT_EQ(board.command(touch), "ok touch");
      int x = 0, y = 0;
      ASSERT_TRUE(pointerMovedFrom(lastX, lastY, x, y)) << touch.toStdString() << " did not move the pointer";
      int loggedX = -1, loggedY = -1;
      lastLoggedPixel(app, loggedX, loggedY);
      EXPECT_EQ(x, loggedX) << touch.toStdString();
      EXPECT_EQ(y, loggedY) << touch.toStdString();
      EXPECT_NEAR(x, raw.x() / 65535.0 * 1280, 3) << touch.toStdString();
      EXPECT_NEAR(y, raw.y() / 65535.0 * 1024, 3) << touch.toStdString();
      ASSERT_EQ(board.command("up"), "ok up");
      lastX = x;
      lastY = y;
    }
    // Quitting is covered elsewhere; each quit waits out the scan's pause.
    service.signal(SIGKILL);
    service.waitForExit(5000);
    observer_.reset();
  }
}

// ---- Calibrating a board from the tray ----

// The tray the service's icon docks into: trayer, a freedesktop system tray.
// With no StatusNotifier host on a session bus Qt docks its icon by XEmbed.
class TrayHost {
 public:
  explicit TrayHost(QProcessEnvironment env) {
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    proc_.setProcessEnvironment(env);
    proc_.setProcessChannelMode(QProcess::MergedChannels);
    proc_.start("trayer", {"--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "32"});
    proc_.waitForStarted(5000);
  }
  ~TrayHost() {
    endProcess(proc_, [this] { proc_.terminate(); });
  }
  bool running() const { return proc_.state() == QProcess::Running; }
  qint64 pid() const { return proc_.processId(); }

 private:
  QProcess proc_;
};

// How the uncalibrated frame sees the calibrated area: an offset and a scale
// per axis, so that a touch misses by tens of pixels before calibration.
struct FrameModel {
  int width, height;
  int rawX(int px) const { return 2500 + static_cast<int>(static_cast<long long>(px) * 60000 / width); }
  int rawY(int py) const { return 1800 + static_cast<int>(static_cast<long long>(py) * 61000 / height); }
};

// The centres of the page's nine targets of a normal calibration, in the
// order it asks for them, for an area of width x height (20-pixel targets).
std::vector<QPoint> normalTargetCentres(int width, int height) {
  const int w = 20;
  auto at = [w](int c) { return static_cast<int>(c - w / 2.0); };
  const int cx = (width - w) / 2, cy = (height - w) / 2;
  const int l = at(width / 32), r = at(width * 31 / 32), t = at(height / 32), b = at(height * 31 / 32);
  const int xs[9] = {cx, l, cx, r, r, r, cx, l, l};
  const int ys[9] = {cy, t, t, t, cy, b, b, b, cy};
  std::vector<QPoint> out;
  for (int i = 0; i < 9; ++i) out.emplace_back(xs[i] + w / 2, ys[i] + w / 2);
  return out;
}

// The service on a desktop with a tray host, started with the simulated
// whiteboard behind the bridge or with a bridge nobody serves: what the tray
// tests and the journey share. The folder, the tray host, the board and the
// service live as long as the test (the service ends first).
class TrayDeskTest : public ServiceTest {
 protected:
  // The tray host (once), then the service on app_ with the bridge at
  // socketPath; the debug notice answered.
  void startService(const QString& socketPath) {
    if (!tray_) {
      tray_ = std::make_unique<TrayHost>(xEnv());
      ASSERT_TRUE(tray_->running()) << "no tray host (trayer)";
    }
    std::map<QString, QString> env = serviceEnv_;
    env["TESSALY_VHID"] = socketPath;
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent";
    service_ = std::make_unique<Service>(app_, *x_, *runtime_, env);
    if (!firstOnPath_.isEmpty()) service_->putFirstOnPath(firstOnPath_);
    service_->start();
    ASSERT_TRUE(typeInto(service_->pid(), "Tessaly", {"Return"})) << "no debug notice";
  }

  // The whiteboard (with those options) at the folder's socket, the service
  // started with it, the board attached and connected.
  void startWithBoard(const QStringList& boardOptions = {"--calibrated"}) {
    const QString socketPath = app_.home() + "/whiteboard.sock";
    board_ = std::make_unique<Whiteboard>(socketPath, boardOptions);
    ASSERT_EQ(board_->line(), "listening " + socketPath);
    startService(socketPath);
    if (HasFatalFailure()) return;
    ASSERT_EQ(board_->line(), "attached");
    waitForBoard();
  }

  // The attached board answers and the service has connected it.
  void waitForBoard() {
    ASSERT_EQ(board_->command(QString("ready %1").arg(kBoardReadyMs), kBoardReadyMs + 1000), "ok ready");
    ASSERT_TRUE(waitUntil([&] { return countLines(app_, "BoardConnected", "BoardConnected(601)") > 0; }, kWaitMs, 20));
  }

  QString xdotoolOutput(const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(xEnv());
    p.start("xdotool", args);
    if (!p.waitForFinished(kWaitMs)) {
      p.kill();
      p.waitForFinished();
      return {};
    }
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
  }

  bool geometry(const QString& window, QRect& rect) {
    const QString out = xdotoolOutput({"getwindowgeometry", "--shell", window});
    std::map<QString, int> v;
    for (const QString& line : out.split('\n')) v[line.section('=', 0, 0)] = line.section('=', 1).toInt();
    if (!v.count("WIDTH")) return false;
    rect = QRect(v["X"], v["Y"], v["WIDTH"], v["HEIGHT"]);
    return true;
  }

  // The process's shown top-level windows (the docked icon is not one) with
  // that title.
  QStringList topWindows(qint64 pid, const QString& title) {
    QStringList out;
    for (const QString& w : xdotoolOutput({"search", "--maxdepth", "1", "--onlyvisible", "--pid", QString::number(pid)})
                                .split('\n', Qt::SkipEmptyParts)) {
      if (xdotoolOutput({"getwindowname", w}) == title) out << w;
    }
    return out;
  }

  // Waits for a shown page of the process (a "Tessaly" window wider than any
  // dialog): its window and rectangle.
  bool waitForPage(qint64 pid, QString& page, QRect& pageRect) {
    return waitUntil(
        [&] {
          for (const QString& w : topWindows(pid, "Tessaly")) {
            if (geometry(w, pageRect) && pageRect.width() > 400) {
              page = w;
              return true;
            }
          }
          return false;
        },
        kWaitMs, 50);
  }

  // Waits for a shown top-level window of that title, focuses it and types
  // the keys.
  bool typeInto(qint64 pid, const QString& title, const QStringList& keys) {
    QString window;
    if (!waitUntil(
            [&] {
              const QStringList w = topWindows(pid, title);
              if (w.isEmpty()) return false;
              window = w.first();
              return true;
            },
            kWaitMs, 50)) {
      return false;
    }
    return xdotool({"windowfocus", "--sync", window}) && xdotool(QStringList{"key"} + keys);
  }

  // Right-clicks the docked icon, waits for its menu and chooses by keys.
  bool trayMenu(const TrayHost& tray, qint64 pid, const QStringList& keys) {
    return openTrayMenu(tray, pid) && xdotool(QStringList{"key"} + keys);
  }

  // Right-clicks the docked icon and waits for its menu.
  bool openTrayMenu(const TrayHost& tray, qint64 pid) {
    QString panel;
    QRect r;
    // The panel grows from nothing to the width of the icon it holds.
    if (!waitUntil(
            [&] {
              // trayer's panel: its 32-pixel strip on the bottom edge.
              for (const QString& w : xdotoolOutput({"search", "--onlyvisible", "--pid", QString::number(tray.pid())})
                                          .split('\n', Qt::SkipEmptyParts)) {
                if (geometry(w, r) && r.height() == 32 && r.y() > 0) {
                  panel = w;
                  return r.width() >= 16;
                }
              }
              return false;
            },
            kWaitMs, 50)) {
      ADD_FAILURE() << "no icon docked in the tray host: panel " << panel.toStdString() << " width " << r.width();
      return false;
    }
    // The menu is the one shown top-level window of the service then. A
    // click that reaches the icon while the tray host is still placing it is
    // lost, as a user's would be; the user clicks again.
    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
      if (!xdotool({"mousemove", QString::number(r.center().x()), QString::number(r.center().y()), "click", "3"}))
        return false;
      shown = waitUntil([&] { return !topWindows(pid, "Tessaly").isEmpty(); }, kWaitMs / 2, 50);
    }
    if (!shown) {
      ADD_FAILURE() << "no tray menu";
      return false;
    }
    return true;
  }

  static int countLines(const AppFolder& app, const QString& function, const QString& text) {
    int n = 0;
    for (const LogLine& l : app.log()) n += l.function == function && l.text.contains(text) ? 1 : 0;
    return n;
  }

  // The calibration the board's flash holds: its save count, then 17 points.
  static std::vector<int> flashCalibration(Whiteboard& board) {
    const QStringList words = board.command("calibration").split(' ', Qt::SkipEmptyParts);
    std::vector<int> out;
    for (int i = 1; i < words.size(); ++i) out.push_back(words[i].toInt());
    return out;
  }

  // Touches at screen points of the calibrated area (offset by its origin)
  // put the X pointer within 3 px of each.
  void expectTouchesLandWhereExpected(Whiteboard& board, const FrameModel& model, const QPoint& origin) {
    const int w = model.width, h = model.height;
    std::vector<QPoint> table = {{w / 2, h / 2},      {w / 2, 0},          {w - 1, h / 2}, {w / 2, h - 1},
                                 {0, h / 2},          {20, 20},            {w - 21, 20},   {w - 21, h - 21},
                                 {20, h - 21}};
    std::mt19937 random(20261214);
    for (int i = 0; i < 3; ++i) {
      table.emplace_back(std::uniform_int_distribution<int>(40, w - 40)(random),
                         std::uniform_int_distribution<int>(40, h - 40)(random));
    }
    int lastX = -1, lastY = -1;
    ASSERT_TRUE(pointer(lastX, lastY));
    for (const QPoint& p : table) {
      SCOPED_TRACE(QString("(%1, %2)").arg(p.x()).arg(p.y()).toStdString());
      const QString touch = QString("touch %1 %2").arg(model.rawX(p.x())).arg(model.rawY(p.y()));
      int x = 0, y = 0;
      // A board just out of calibration takes a moment before it moves the
      // pointer again: the pen stays down on the point until it does.
      ASSERT_TRUE(waitUntil(
          [&] {
            board.command(touch);
            return pointer(x, y) && (x != lastX || y != lastY);
          },
          kWaitMs, 20))
          << "the touch did not move the pointer";
      ASSERT_TRUE(pointerMovedFrom(lastX, lastY, x, y));
      EXPECT_NEAR(x, origin.x() + p.x(), 3);
      EXPECT_NEAR(y, origin.y() + p.y(), 3);
      // Answers of touches still on their way come before the lift's.
      QString answer = board.command("up");
      while (answer == "ok touch") answer = board.line();
      ASSERT_EQ(answer, "ok up");
      lastX = x;
      lastY = y;
    }
  }

  // Touches each target of the open page, as a steady hand would, until the
  // page takes it.
  void touchEveryTarget(const AppFolder& app, Whiteboard& board, const FrameModel& model,
                        const std::vector<QPoint>& targets) {
    int samples = 0;  // the page's CalibratePoints + 1, read from its log
    for (size_t i = 0; i < targets.size(); ++i) {
      SCOPED_TRACE(i);
      const int rawX = model.rawX(targets[i].x()), rawY = model.rawY(targets[i].y());
      const int before = countLines(app, "GotoNextPoint", "m_nAdjustCount=");
      bool advanced = false;
      for (int attempt = 0; attempt < 4 && !advanced; ++attempt) {
        for (int k = 0; samples == 0 || k < samples; ++k) {
          // Jitter of a steady hand, at most 3 units and 0 on average.
          ASSERT_EQ(board.command(QString("touch %1 %2").arg(rawX + (k % 7) - 3).arg(rawY + (k * 3 % 7) - 3)), "ok touch");
          if (samples == 0) {
            QString points;
            ASSERT_TRUE(waitUntil(
                [&] {
                  for (const LogLine& l : app.log()) {
                    const QRegularExpressionMatch m = QRegularExpression(R"(CalibratePoints=(\d+))").match(l.text);
                    if (l.function == "OnWBClicked" && m.hasMatch()) points = m.captured(1);
                  }
                  return !points.isEmpty();
                },
                kWaitMs, 20))
                << "the page took no sample";
            samples = points.toInt() + 1;
          }
          QThread::msleep(2);
        }
        ASSERT_EQ(board.command("up"), "ok up");
        advanced = waitUntil([&] { return countLines(app, "GotoNextPoint", "m_nAdjustCount=") > before; }, 3000, 20);
      }
      ASSERT_TRUE(advanced) << "the page did not take the target";
    }
  }

  AppFolder app_;
  // A test may give its own before the start.
  std::unique_ptr<RuntimeDir> runtime_ = std::make_unique<RuntimeDir>();
  // More of the service's environment (a serial port table).
  std::map<QString, QString> serviceEnv_;
  // A folder first on the service's PATH (none when empty).
  QString firstOnPath_;
  std::unique_ptr<TrayHost> tray_;
  std::unique_ptr<Whiteboard> board_;
  std::unique_ptr<Service> service_;
};

class TrayCalibrationTest : public TrayDeskTest {
 protected:
  // The main road: a new user calibrates the simulated whiteboard (flash
  // without a calibration) from the tray on the screen of that combo entry
  // (keys after the combo's focus), whose area is `area`; the calibration is
  // in effect, in the settings and the flash, and survives a restart.
  void calibrateFromTheTray(const QStringList& screenKeys, const QRect& area, int position) {
    AppFolder& app = app_;
    prepare(app);
    // The frame's hotkeys off: the page asks for the nine screen targets
    // only, not for touches on the frame's hotkey bars beyond the screen.
    app.set("HOTKEYSET/hotkeyflag", 0);
    startWithBoard({});
    if (HasFatalFailure()) return;
    Whiteboard& board = *board_;
    const TrayHost& tray = *tray_;
    std::unique_ptr<Service>& service = service_;
    // The board's flash holds no calibration: the new user is warned.
    ASSERT_TRUE(typeInto(service->pid(), "Tessaly", {"Return"})) << "no not-calibrated warning";
    ASSERT_TRUE(waitUntil([&] { return topWindows(service->pid(), "Tessaly").isEmpty(); }, kWaitMs, 50));

    // The tray's first entry, the screen dialog; from the dialog's first
    // button back to the row's combo, its screen, then the row's calibrate
    // button (the last of the dialog's tab chain).
    ASSERT_TRUE(trayMenu(tray, service->pid(), {"Down", "Return"}));
    ASSERT_TRUE(typeInto(service->pid(), "Screen assignment and calibration",
                         QStringList{"shift+Tab", "shift+Tab"} + screenKeys + QStringList{"Tab", "space"}));
    QString page;
    QRect pageRect;
    ASSERT_TRUE(waitForPage(service->pid(), page, pageRect)) << "no calibration page";
    EXPECT_EQ(pageRect, area);

    int startX = 0, startY = 0;
    ASSERT_TRUE(pointer(startX, startY));
    const FrameModel model{area.width(), area.height()};
    const std::vector<QPoint> targets = normalTargetCentres(area.width(), area.height());
    touchEveryTarget(app, board, model, targets);
    if (HasFatalFailure()) return;
    // The page stays for the flash write and ends after it.
    if (!waitUntil([&] { return topWindows(service->pid(), "Tessaly").isEmpty(); }, 20000, 50)) {
      QString steps;
      for (const LogLine& l : app.log()) {
        if (l.function == "GotoNextPoint" || l.function.contains("Save") || l.function.contains("Flash")) steps += l.function + ": " + l.text + "\n";
      }
      FAIL() << "the page did not close\n" << steps.toStdString();
    }
    int x = 0, y = 0;
    ASSERT_TRUE(pointer(x, y));
    EXPECT_EQ(x, startX) << "the pointer moved while the page took the points";
    EXPECT_EQ(y, startY) << "the pointer moved while the page took the points";

    // The settings hold the points the model gives (the jitter averages
    // out), the board's serial and screen; the flash the same 17 points.
    for (size_t i = 0; i < targets.size(); ++i) {
      EXPECT_NEAR(app.get(QString("PointInfo0/px%1").arg(i)).toInt(), model.rawX(targets[i].x()), 2) << i;
      EXPECT_NEAR(app.get(QString("PointInfo0/py%1").arg(i)).toInt(), model.rawY(targets[i].y()), 2) << i;
    }
    EXPECT_EQ(app.get("BoardScreen1/SN").toString(), "3175-SN12345");
    EXPECT_EQ(app.get("BoardScreen1/position").toInt(), position);
    const std::vector<int> flash = flashCalibration(board);
    ASSERT_EQ(flash.size(), 35u) << "no calibration in the flash";
    for (int i = 0; i < 17; ++i) {
      EXPECT_EQ(flash[1 + 2 * i], app.get(QString("PointInfo0/px%1").arg(i)).toInt()) << i;
      EXPECT_EQ(flash[2 + 2 * i], app.get(QString("PointInfo0/py%1").arg(i)).toInt()) << i;
    }
    expectTouchesLandWhereExpected(board, model, area.topLeft());
    if (HasFatalFailure()) return;

    // A restart on the same folder and board: no warning, the same mapping.
    service->signal(SIGTERM);
    ASSERT_EQ(service->waitForExit(), 0);
    board.send("reattach 30000");
    startService(app.home() + "/whiteboard.sock");
    ASSERT_EQ(board.line(31000), "ok reattach");
    waitForBoard();
    if (HasFatalFailure()) return;
    expectTouchesLandWhereExpected(board, model, area.topLeft());
    EXPECT_TRUE(topWindows(service->pid(), "Tessaly").isEmpty()) << "a box after the restart";
    // Quitting is covered elsewhere; each quit waits out the scan's pause.
    service->signal(SIGKILL);
    service->waitForExit(5000);
  }
};

TEST_F(TrayCalibrationTest, AUserCalibratesABoardFromTheTrayOnOneScreen) {
  calibrateFromTheTray({}, QRect(0, 0, 1280, 1024), 1);
}

// Two heads, the board on the sub screen (the combo's last entry). Xvfb puts
// both heads at (0, 0): the sub screen is the one of its own size.
TEST_F(TrayCalibrationTest, AUserCalibratesABoardForTheSubScreenOnTwoHeads) {
  x_ = std::make_unique<Xvfb>(std::vector<std::string>{"1280x1024x24", "1024x768x24"}, true);
  if (!x_->ok()) TESSALY_SKIP_OUTSIDE_CI("no X server of two heads: " << x_->error());
  calibrateFromTheTray({"End"}, QRect(0, 0, 1024, 768), 2);
}

// A real wheel on two heads over the screen dialog's closed screen choice:
// three notches at every point of a column through the dialog's rows move no
// board (the service logs no screen choice while the dialog is open). Opened
// again and the choice tabbed to, the same notches move the board to the sub
// screen, and the quit saves it there.
TEST_F(TrayCalibrationTest, TheWheelMovesABoardToTheSubScreenOnlyOnceTheUserChoseTheScreenChoice) {
  x_ = std::make_unique<Xvfb>(std::vector<std::string>{"1280x1024x24", "1024x768x24"}, true);
  if (!x_->ok()) TESSALY_SKIP_OUTSIDE_CI("no X server of two heads: " << x_->error());
  prepare(app_);
  app_.set("BoardScreen1/SN", "3175-SN12345");
  app_.set("BoardScreen1/position", 1);
  startWithBoard();
  if (HasFatalFailure()) return;
  const qint64 pid = service_->pid();
  const QString title = "Screen assignment and calibration";
  // Three notches down at every 6th pixel of two columns through the
  // dialog's left half, where each row's screen choice starts.
  auto wheelOverTheRows = [&] {
    QStringList window = topWindows(pid, title);
    QRect r;
    if (window.isEmpty() || !geometry(window.first(), r)) return false;
    QStringList args;
    for (int x : {r.x() + 30, r.x() + 90}) {
      for (int y = r.y() + 8; y < r.bottom() - 8; y += 6) {
        args << "mousemove" << "--sync" << QString::number(x) << QString::number(y) << "click" << "--repeat" << "3"
             << "--delay" << "1" << "5";
      }
    }
    return xdotool(args);
  };
  auto choices = [&] { return countLines(app_, "SetScreenParam", "Set CalibrateInfo"); };

  ASSERT_TRUE(trayMenu(*tray_, pid, {"Down", "Return"}));
  ASSERT_TRUE(typeInto(pid, title, {"shift+Tab", "Tab"})) << "no screen dialog";
  ASSERT_TRUE(wheelOverTheRows());
  ASSERT_TRUE(typeInto(pid, title, {"Escape"}));
  ASSERT_TRUE(waitUntil([&] { return topWindows(pid, title).isEmpty(); }, kWaitMs, 50));

  // The dialog's first button, back to the row's screen choice (as the
  // calibration from the tray does), then the same notches.
  ASSERT_TRUE(trayMenu(*tray_, pid, {"Down", "Return"}));
  ASSERT_TRUE(typeInto(pid, title, {"shift+Tab", "shift+Tab"})) << "no screen dialog";
  ASSERT_TRUE(wheelOverTheRows());
  ASSERT_TRUE(waitUntil([&] { return choices() > 0; }, kWaitMs, 50)) << "the wheel never came over the screen choice";
  ASSERT_TRUE(typeInto(pid, title, {"Escape"}));
  service_->signal(SIGTERM);
  ASSERT_EQ(service_->waitForExit(), 0);

  // In the log's order: no choice while the first dialog was open, the
  // sub screen chosen in the second.
  std::vector<LogLine> gui;
  for (const LogLine& l : app_.log())
    if (l.file == "debug_gui.txt") gui.push_back(l);
  int openings = 0;
  QStringList chosen[3];
  for (const LogLine& l : gui) {
    if (l.function == "OnInitDialog" && l.text.startsWith("SetScreen::OnInitDialog")) ++openings;
    if (l.function == "SetScreenParam" && l.text.contains("Set CalibrateInfo")) chosen[std::min(openings, 2)] << l.text;
  }
  EXPECT_EQ(openings, 2);
  EXPECT_TRUE(chosen[1].isEmpty()) << "the first dialog, unfocused: " << chosen[1].join(" | ").toStdString();
  ASSERT_FALSE(chosen[2].isEmpty());
  EXPECT_TRUE(chosen[2].first().startsWith("SubScreen")) << chosen[2].first().toStdString();
  EXPECT_EQ(app_.get("BoardScreen1/position").toInt(), 2);
}

// The test entry of the tray (COMMON/hotkeytestpage 1): the page covers the
// screen and the boards go into test state, so a touch leaves the X pointer
// alone; Escape typed into the page ends test state and the next touch moves
// the pointer again.
TEST_F(TrayCalibrationTest, ATechnicianOpensTheTestPageFromTheTrayAndLeavesItWithEscape) {
  const AppFolder& app = app_;
  prepare(app);
  app.set("COMMON/hotkeytestpage", 1);
  startWithBoard();
  if (HasFatalFailure()) return;
  Whiteboard& board = *board_;
  const TrayHost& tray = *tray_;
  Service& service = *service_;
  ASSERT_TRUE(waitUntil([&] { return topWindows(service.pid(), "Tessaly").isEmpty(); }, kWaitMs, 50));

  // The screen entry, then the test entry.
  ASSERT_TRUE(trayMenu(tray, service.pid(), {"Down", "Down", "Return"}));
  QString page;
  QRect pageRect;
  ASSERT_TRUE(waitForPage(service.pid(), page, pageRect)) << "no test page";
  EXPECT_EQ(pageRect, QRect(0, 0, 1280, 1024));
  ASSERT_TRUE(waitUntil([&] { return countLines(app, "Pub_StartTestMode", "ComNo=601") > 0; }, kWaitMs, 20));

  ASSERT_TRUE(xdotool({"mousemove", "5", "5"}));
  ASSERT_EQ(board.command("touch 16384 16384"), "ok touch");
  ASSERT_TRUE(waitUntil([&] { return countLines(app, "drawAdjustPointImage", "OrgX=16384") > 0; }, kWaitMs, 20))
      << "the page never drew the touch";
  int x = -1, y = -1;
  ASSERT_TRUE(pointer(x, y));
  EXPECT_EQ(x, 5) << "the touch moved the pointer in test state";
  EXPECT_EQ(y, 5) << "the touch moved the pointer in test state";
  ASSERT_EQ(board.command("up"), "ok up");

  ASSERT_TRUE(xdotool({"windowfocus", "--sync", page}) && xdotool({"key", "Escape"}));
  ASSERT_TRUE(waitUntil([&] { return countLines(app, "keyPressEvent", "quit hotkeytest page") > 0; }, kWaitMs, 20));
  ASSERT_TRUE(waitUntil([&] { return topWindows(service.pid(), "Tessaly").isEmpty(); }, kWaitMs, 50))
      << "the page is still shown";
  int lastX = 5, lastY = 5;
  ASSERT_TRUE(waitUntil(
      [&] {
        board.command("touch 16384 16384");
        return pointer(x, y) && (x != lastX || y != lastY);
      },
      kWaitMs, 20))
      << "after Escape the touch did not move the pointer";
  ASSERT_EQ(board.command("up"), "ok up");
  service.signal(SIGKILL);
  service.waitForExit(5000);
}

// ---- The dongle's dialogs from the tray ----

// A user with the simulated whiteboard and an RF dongle (its port named by
// the serial port table) opens the wireless binding from the tray, leaves it
// with Escape while it still reads the dongle, asks at once for the
// packet-loss test (refused: the binding's phase lasts until its set-up has
// ended), opens it once the binding's phase is over, and closes it: the board
// connects again, as the connect limit is back.
class TrayDongleTest : public TrayDeskTest {};

TEST_F(TrayDongleTest, EscapeOnTheBindingThenThePacketLossTestAndTheBoardConnectsAgain) {
  const AppFolder& app = app_;
  prepare(app);
  // The dongle's port is reached by the serial step's wireless probe; room
  // for the board and the dongle's probe in one pass.
  app.set("SCANSET/wireless", 1);
  app.set("SCANSET/specialcom", -1);
  app.set("COMMON/totalconnect", 2);
  app.set("COMMON/hotkeytestpage", 1);  // the packet-loss entry
  app.set("COMMON/remotediagnose", 0);
  tessaly::sim::DongleSim dongle(tessaly::sim::DongleSim::Generation::New);
  ASSERT_TRUE(dongle.ok());
  tessaly::sim::DongleSim::Node node;
  node.ieee = {1, 2, 3, 4, 5, 6, 7, 8};
  node.slot = 3;
  node.name = "Room 1";
  dongle.setNodes({node});
  serviceEnv_["TESSALY_SERIAL_PORTS"] = QString::fromStdString(dongle.slavePath());
  startWithBoard();
  if (HasFatalFailure()) return;
  const TrayHost& tray = *tray_;
  Service& service = *service_;
  const qint64 pid = service.pid();
  // The menu is rebuilt for the dongle once it is known.
  ASSERT_TRUE(waitUntil([&] { return countLines(app, "RefreshMenu", "Receive RefreshMenu SIGNAL") > 0; }, kWaitMs, 50))
      << "the dongle was not found";
  ASSERT_GT(countLines(app, "CheckIfSupportRF", "Found New RF-Module"), 0);
  // The menu from the bottom, the same with a board connected or not: Quit,
  // About, Settings, the packet-loss test, the wireless binding.
  const QStringList packetLoss = {"Up", "Up", "Up", "Up", "Return"};
  const QStringList wireless = {"Up", "Up", "Up", "Up", "Up", "Return"};
  ASSERT_TRUE(trayMenu(tray, pid, wireless));
  ASSERT_TRUE(waitUntil([&] { return !topWindows(pid, "Wireless binding").isEmpty(); }, kWaitMs, 50))
      << "no wireless binding from the tray";
  ASSERT_TRUE(waitUntil([&] { return countLines(app, "StartSet", "In StartSet, disconnected all!") > 0; }, kWaitMs, 20))
      << "the set-up did not begin";
  ASSERT_TRUE(typeInto(pid, "Wireless binding", {"Escape"}));
  ASSERT_TRUE(waitUntil([&] { return topWindows(pid, "Wireless binding").isEmpty(); }, kWaitMs, 50));
  EXPECT_EQ(countLines(app, "EndSetupPhase", "begin to scan and connect board"), 0)
      << "the set-up ended before the test could ask for the packet-loss test";

  // At once, while the dongle is still read.
  ASSERT_TRUE(trayMenu(tray, pid, packetLoss));
  ASSERT_TRUE(waitUntil(
      [&] {
        return countLines(app, "openToolDialog", "request 3 refused") > 0 || !topWindows(pid, "Packet-loss test").isEmpty();
      },
      kWaitMs, 50));
  ASSERT_TRUE(topWindows(pid, "Packet-loss test").isEmpty()) << "the packet-loss test opened beside the binding's set-up";

  ASSERT_TRUE(waitUntil([&] { return countLines(app, "EndSetupPhase", "begin to scan and connect board") > 0; }, kWaitMs,
                        50))
      << "the binding's set-up did not end";
  ASSERT_TRUE(trayMenu(tray, pid, packetLoss));
  ASSERT_TRUE(waitUntil([&] { return !topWindows(pid, "Packet-loss test").isEmpty(); }, kWaitMs, 50))
      << "no packet-loss test from the tray";
  ASSERT_TRUE(waitUntil([&] { return countLines(app, "DealWithDisconnect", "Disconnect all board ok!!") > 0; }, kWaitMs, 20));
  const int connections = countLines(app, "BoardConnected", "BoardConnected(601)");
  ASSERT_TRUE(typeInto(pid, "Packet-loss test", {"Escape"}));
  ASSERT_TRUE(waitUntil([&] { return topWindows(pid, "Packet-loss test").isEmpty(); }, kWaitMs, 50));
  EXPECT_TRUE(waitUntil([&] { return countLines(app, "BoardConnected", "BoardConnected(601)") > connections; }, kWaitMs,
                        50))
      << "the board did not connect again after the packet-loss test";
  service.signal(SIGKILL);
  service.waitForExit(5000);
}

// ---- The remote diagnosis from the tray ----

// A user opens the remote diagnosis from the tray, types its three fields
// and starts it; once the capture has run its length, the logs are packed
// and the mail program of the application folder is run. The status line is
// read from the X server: the waiting text and the sent text are green, the
// text of a mail without its logs and every failure are red. After the
// capture the service logs nothing more, so the window is looked at.
class TrayDiagnoseTest : public TrayDeskTest {
 protected:
  // The dialog's pixels of the colour of a status text: green (sent, wait)
  // or red (without logs, failures); the rest of the dialog is black, grey
  // and the progress bar's blue.
  struct StatusColours {
    QVector<QPoint> green;
    int red = 0;
  };
  // Read from the X server itself, as any client could.
  bool statusColours(const QString& window, StatusColours& colours) {
    int width = 0, height = 0;
    std::vector<unsigned> rgb;
    if (!tessaly::test::windowPixels(x_->display(), window.toULong(), width, height, rgb)) return false;
    colours = {};
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const unsigned pixel = rgb[static_cast<size_t>(y) * width + x];
        const unsigned r = pixel >> 16 & 0xff, g = pixel >> 8 & 0xff, b = pixel & 0xff;
        if (g > 100 && r < 60 && b < 60) colours.green << QPoint(x, y);
        if (r > 180 && g < 60 && b < 60) ++colours.red;
      }
    }
    return true;
  }

  // English texts, the remote diagnosis offered, and a mail program in the
  // application folder that keeps its subject, the attachment's name and
  // the archive it is handed (when there is one); it marks its end last.
  void prepareDiagnosis() {
    prepare(app_);
    app_.set("LANGUAGE/Langtype", 2);  // ENG
    app_.set("COMMON/remotediagnose", 1);
    app_.set("COMMON/config", 1);
    const QString mail = app_.root() + "/mailto";
    QFile script(mail);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/usr/bin/env sh\n"
                 "dir=$(dirname \"$0\")\n"
                 "printf '%s' \"$4\" > \"$dir/mail.subject\"\n"
                 "printf '%s' \"$6\" > \"$dir/mail.attachment\"\n"
                 "if [ -e \"$6\" ]; then cp \"$6\" \"$dir/attached.tar.gz\"; fi\n"
                 ": > \"$dir/mail.done\"\n");
    script.close();
    ASSERT_EQ(::chmod(QFile::encodeName(mail).constData(), 0700), 0);
  }

  // Tray menu, the remote diagnosis, its three fields and Start: the
  // dialog's window and its waiting text, read until two looks agree (a
  // text half painted is not taken for it).
  void startDiagnosis(QString& dialog, StatusColours& waiting) {
    const qint64 pid = service_->pid();
    ASSERT_TRUE(waitUntil([&] { return inEventLoop(app_); }, kWaitMs, 20));
    const QString title = tessaly::test::shippedColumns().value(593).value("ENG");
    ASSERT_FALSE(title.isEmpty());
    // From the bottom: Quit, About, Settings, the remote diagnosis.
    ASSERT_TRUE(trayMenu(*tray_, pid, {"Up", "Up", "Up", "Up", "Return"}));
    ASSERT_TRUE(typeInto(pid, title, {"r", "o", "o", "m", "1", "Tab", "s", "i", "t", "e", "Tab", "h", "i", "Tab",
                                      "space"}))
        << "no remote diagnosis from the tray";
    ASSERT_TRUE(waitUntil([&] {
      const QStringList w = topWindows(pid, title);
      if (!w.isEmpty()) dialog = w.first();
      return !dialog.isEmpty();
    }, kWaitMs, 50));
    StatusColours again;
    ASSERT_TRUE(waitUntil(
        [&] {
          const bool same = statusColours(dialog, again) && !again.green.isEmpty() && again.green == waiting.green;
          waiting = again;
          return same;
        },
        kWaitMs, 100))
        << "no waiting text after Start";
    EXPECT_EQ(waiting.red, 0) << "a red status line after Start (a field not taken?)";
  }

  // The capture's whole length, then the pack and the mail program's run;
  // then the status line that took the waiting text's place.
  void waitForMailAndStatus(const QString& dialog, const StatusColours& waiting, StatusColours& shown) {
    const int mailedMs = DiagnoseTimings{}.captureMs + kWaitMs;
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(app_.root() + "/mail.done"); }, mailedMs, 100))
        << "the mail program did not run within the capture and " << kWaitMs << " ms";
    EXPECT_TRUE(waitUntil([&] { return statusColours(dialog, shown) && shown.green != waiting.green; }, kWaitMs, 100))
        << "the status line still shows the waiting text";
  }
};

// Another user's gzip, tar, sh and env come first on the service's PATH
// (each leaves a mark when run, then runs the real one): the logs are
// packed and mailed without any of them running. The mail program finds its
// interpreter through env on the PATH it is given, and keeps the archive it
// was handed: a gzip-compressed tar of the three logs as they stand. The
// status line ends in the sent text's green, with nothing in red.
TEST_F(TrayDiagnoseTest, TheLogPackRunsNoProgramAnotherUserPutFirstOnPathAndTheMailGetsTheLogs) {
  if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("another user's folder on PATH needs root");
  constexpr uid_t kOther = 4453;
  const AppFolder& app = app_;
  ASSERT_NO_FATAL_FAILURE(prepareDiagnosis());
  const QString marks = app.home() + "/marks";
  const QString fakes = app.home() + "/others-programs";
  ASSERT_TRUE(QDir().mkpath(marks));
  ASSERT_TRUE(QDir().mkpath(fakes));
  for (const char* program : {"gzip", "tar", "sh", "env"}) {
    const QString name = QString::fromLatin1(program);
    const QString real = QStandardPaths::findExecutable(name);
    ASSERT_FALSE(real.isEmpty()) << name.toStdString();
    const QString fake = fakes + "/" + name;
    QFile script(fake);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QString("#!/bin/sh\necho \"$*\" >> '%1/%2'\nexec '%3' \"$@\"\n").arg(marks, name, real).toLocal8Bit());
    script.close();
    ASSERT_EQ(::chown(QFile::encodeName(fake).constData(), kOther, kOther), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(fake).constData(), 0755), 0);
  }
  ASSERT_EQ(::chown(QFile::encodeName(fakes).constData(), kOther, kOther), 0);

  // A bridge nobody serves: no board is needed for the capture.
  firstOnPath_ = fakes;
  startService(app.home() + "/nobody.sock");
  if (HasFatalFailure()) return;
  QString dialog;
  StatusColours waiting, shown;
  ASSERT_NO_FATAL_FAILURE(startDiagnosis(dialog, waiting));
  ASSERT_NO_FATAL_FAILURE(waitForMailAndStatus(dialog, waiting, shown));
  EXPECT_FALSE(shown.green.isEmpty()) << "the status line is not the sent text";
  EXPECT_EQ(shown.red, 0) << "the status line is red: the mail went without its logs, or failed";

  EXPECT_TRUE(app.bytes("mail.subject").startsWith("room1_site_3.")) << app.bytes("mail.subject").toStdString();
  const tessaly::test::ArchiveContents archive = tessaly::test::readArchive(app.root() + "/attached.tar.gz");
  ASSERT_TRUE(archive.ok) << archive.error.toStdString();
  EXPECT_EQ(archive.filter, "gzip");
  EXPECT_EQ(archive.names(), QStringList({"debug_pub.txt", "debug_com.txt", "debug_gui.txt"}));
  // Nothing is logged after the capture: the logs stand as they were packed.
  for (const QString& name : archive.names()) {
    EXPECT_FALSE(archive.member(name).isEmpty()) << name.toStdString();
    EXPECT_EQ(archive.member(name), app.bytes("log/" + name)) << name.toStdString();
  }
  const QStringList ran = QDir(marks).entryList(QDir::Files);
  EXPECT_TRUE(ran.isEmpty()) << "another user's program ran as the service's user: " << ran.join(", ").toStdString();
  service_->signal(SIGKILL);
  service_->waitForExit(5000);
}

// The service's runtime folder, where the package's private folder is made,
// is on a small disk that fills up after the start, before Start: the
// archive cannot be written. The mail still goes, without the logs (no
// archive, or one named that does not exist), and the status line says so
// in red, never the sent text's green.
TEST_F(TrayDiagnoseTest, OnAFullRuntimeFolderTheMailGoesWithoutTheLogsAndTheStatusLineSaysSoInRed) {
  tessaly::test::SmallDisk disk(1 << 20);
  if (!disk.ok()) TESSALY_SKIP_OUTSIDE_CI("no small file system of our own here: " << disk.error().toStdString());
  const AppFolder& app = app_;
  ASSERT_NO_FATAL_FAILURE(prepareDiagnosis());
  runtime_ = std::make_unique<RuntimeDir>(disk);
  startService(app.home() + "/nobody.sock");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitUntil([&] { return runtime_->lockHeld(); }, kWaitMs, 20)) << "no instance lock in the runtime folder";
  ASSERT_TRUE(disk.fill(0));
  QString dialog;
  StatusColours waiting, shown;
  ASSERT_NO_FATAL_FAILURE(startDiagnosis(dialog, waiting));
  ASSERT_NO_FATAL_FAILURE(waitForMailAndStatus(dialog, waiting, shown));
  EXPECT_TRUE(shown.green.isEmpty()) << "the status line is green: the sent text for a mail without its logs";
  EXPECT_GT(shown.red, 0) << "the status line is not the red text of a mail without its logs";

  EXPECT_TRUE(app.bytes("mail.subject").startsWith("room1_site_3.")) << app.bytes("mail.subject").toStdString();
  const QString attachment = QString::fromLocal8Bit(app.bytes("mail.attachment"));
  EXPECT_FALSE(QFileInfo::exists(app.root() + "/attached.tar.gz"))
      << "the mail program was handed an archive: " << attachment.toStdString();
  EXPECT_TRUE(attachment.isEmpty() || attachment.startsWith(disk.path() + "/")) << attachment.toStdString();
  service_->signal(SIGKILL);
  service_->waitForExit(5000);
}

// ---- What a user sees of the service on the desktop ----

// After each step of a user's way through the tray, an outside client lists
// the windows of the service's process by _NET_WM_PID (whatever their
// titles): the tray icon's window is shown in the tray at its size, and of the
// service's own windows exactly the expected ones are shown. The listings go
// to the test's output.
class DesktopJourneyTest : public TrayDeskTest {
 protected:
  struct Expected {
    QString title;
    int minWidth = 0;  // a page: wider than any dialog
  };

  static QString describe(const std::vector<tessaly::test::XWindowSeen>& windows) {
    QString out;
    for (const auto& w : windows) {
      if (!w.viewable) continue;
      out += QString("    0x%1 \"%2\" %3x%4+%5+%6%7\n")
                 .arg(w.id, 0, 16)
                 .arg(QString::fromStdString(w.title))
                 .arg(w.width)
                 .arg(w.height)
                 .arg(w.x)
                 .arg(w.y)
                 .arg(w.embedded ? " (in the tray)" : "");
    }
    return out;
  }

  // Waits until the service shows the tray icon and exactly `expected`.
  void expectOnScreen(qint64 pid, const char* step, const std::vector<Expected>& expected) {
    if (!observer_) observer_ = std::make_unique<XObserver>(x_->display(), XObserver::None);
    std::vector<tessaly::test::XWindowSeen> windows;
    QString problem;
    const bool ok = waitUntil(
        [&] {
          windows = observer_->windowsOfProcess(pid);
          int icons = 0;
          std::vector<bool> found(expected.size(), false);
          problem.clear();
          for (const auto& w : windows) {
            if (!w.viewable) continue;
            if (w.embedded) {
              if (w.width > 1 && w.height > 1) ++icons;
              continue;
            }
            bool matched = false;
            for (size_t i = 0; i < expected.size() && !matched; ++i) {
              if (!found[i] && QString::fromStdString(w.title) == expected[i].title && w.width >= expected[i].minWidth) {
                found[i] = matched = true;
              }
            }
            if (!matched) problem += QString("an unexpected window \"%1\"; ").arg(QString::fromStdString(w.title));
          }
          if (icons != 1) problem += QString("%1 tray icons shown; ").arg(icons);
          for (size_t i = 0; i < expected.size(); ++i) {
            if (!found[i]) problem += QString("no \"%1\"; ").arg(expected[i].title);
          }
          return problem.isEmpty();
        },
        kWaitMs, 50);
    std::cout << "[ windows  ] " << step << ":\n" << describe(windows).toStdString() << std::flush;
    EXPECT_TRUE(ok) << step << ": " << problem.toStdString() << "\n" << describe(windows).toStdString();
  }

  // Chooses a menu entry counted from the bottom (Quit is 1, About 2, ...).
  bool chooseFromBottom(int n) {
    QStringList keys;
    for (int i = 0; i < n; ++i) keys << "Up";
    return xdotool(QStringList{"key"} + keys + QStringList{"Return"});
  }
};

// start -> tray menu -> screen dialog -> every target calibrated -> the page
// ends -> tray menu -> About -> Settings -> Escape -> tray menu -> test page
// -> Escape -> tray menu; then the quit on SIGTERM.
TEST_F(DesktopJourneyTest, TheTrayIconStaysAndOnlyTheWindowOpenedIsShownAtEveryStep) {
  const AppFolder& app = app_;
  prepare(app);
  app.set("HOTKEYSET/hotkeyflag", 0);
  app.set("COMMON/hotkeytestpage", 1);
  startWithBoard();
  if (HasFatalFailure()) return;
  Whiteboard& board = *board_;
  const TrayHost& tray = *tray_;
  Service& service = *service_;
  const qint64 pid = service.pid();
  expectOnScreen(pid, "start-up with a board", {});

  ASSERT_TRUE(openTrayMenu(tray, pid));
  expectOnScreen(pid, "tray menu", {{"Tessaly"}});
  ASSERT_TRUE(xdotool({"key", "Down", "Return"}));
  const QString screenTitle = "Screen assignment and calibration";
  expectOnScreen(pid, "screen dialog", {{screenTitle}});

  ASSERT_TRUE(typeInto(pid, screenTitle, {"shift+Tab", "shift+Tab", "Tab", "space"}));
  expectOnScreen(pid, "calibration page over the screen dialog", {{screenTitle}, {"Tessaly", 1000}});
  const FrameModel model{1280, 1024};
  touchEveryTarget(app, board, model, normalTargetCentres(1280, 1024));
  if (HasFatalFailure()) return;
  expectOnScreen(pid, "the page has ended", {});

  ASSERT_TRUE(openTrayMenu(tray, pid));
  expectOnScreen(pid, "tray menu again", {{"Tessaly"}});
  ASSERT_TRUE(chooseFromBottom(2));
  expectOnScreen(pid, "About", {{"About"}});
  ASSERT_TRUE(typeInto(pid, "About", {"Return"}));
  expectOnScreen(pid, "About closed", {});

  ASSERT_TRUE(openTrayMenu(tray, pid));
  ASSERT_TRUE(chooseFromBottom(3));
  const QString settingsTitle = "Settings";
  expectOnScreen(pid, "settings window", {{settingsTitle}});
  ASSERT_TRUE(typeInto(pid, settingsTitle, {"Escape"}));
  expectOnScreen(pid, "settings window left with Escape", {});

  ASSERT_TRUE(openTrayMenu(tray, pid));
  expectOnScreen(pid, "tray menu after the settings", {{"Tessaly"}});
  ASSERT_TRUE(xdotool({"key", "Down", "Down", "Return"}));
  expectOnScreen(pid, "test page", {{"Tessaly", 1000}});
  ASSERT_TRUE(typeInto(pid, "Tessaly", {"Escape"}));
  expectOnScreen(pid, "test page left with Escape", {});
  ASSERT_TRUE(openTrayMenu(tray, pid));
  expectOnScreen(pid, "tray menu after the test page", {{"Tessaly"}});
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  expectOnScreen(pid, "tray menu closed", {});

  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 0);
}

// Started without a board: the icon is in the tray, nothing else is shown,
// and its menu opens.
TEST_F(DesktopJourneyTest, StartedWithoutABoardOnlyTheTrayIconIsShownAndItsMenuOpens) {
  const AppFolder& app = app_;
  prepare(app);
  // A bridge nobody serves: no board is ever found.
  startService(app.home() + "/nobody.sock");
  if (HasFatalFailure()) return;
  const TrayHost& tray = *tray_;
  Service& service = *service_;
  ASSERT_TRUE(waitUntil([&] { return inEventLoop(app); }, kWaitMs, 20));
  const qint64 pid = service.pid();
  expectOnScreen(pid, "start-up without a board", {});
  ASSERT_TRUE(openTrayMenu(tray, pid));
  expectOnScreen(pid, "tray menu without a board", {{"Tessaly"}});
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  expectOnScreen(pid, "tray menu closed", {});
  service.signal(SIGKILL);
  service.waitForExit(5000);
}

// The user opens the settings window from the tray, takes the defaults
// (Default) and applies them (Apply), every group of the window's pages
// changed from what the file held ("Double click" and "Log" on the Other
// page among them); then quits. Once with the settings file in place, once
// with it removed before the window opened: the box says the settings could
// not be saved, and the quit writes every value the window applied, as the
// run with the file in place left it.
TEST_F(DesktopJourneyTest, WhatTheSettingsWindowAppliesWithTheFileRemovedIsWrittenByTheQuit) {
  const AppFolder& app = app_;
  prepare(app);
  // Each differs from the value Default gives.
  const std::vector<std::pair<QString, int>> held = {
      {"COMMON/doubleclick", 0}, {"EMPARAM/LMD", 3},          {"MT/mtpenpressure", 12000}, {"MT/mtpenwidth", 30},
      {"PSPARAM/threshold", 500}, {"CAPPARAM/sensivity", 1}, {"Projector/showmenu", 1},   {"MT/configduplicate", 1},
  };
  for (const auto& kv : held) app.set(kv.first, kv.second);
  const QByteArray start = app.bytes("Config/serverconfig.dat");
  QStringList keys{"COMMON/debuglevel"};
  for (const auto& kv : held) keys << kv.first;
  const auto applyTheDefaults = [&](bool removed) -> std::map<QString, QString> {
    startService(app.home() + "/nobody.sock");
    if (HasFatalFailure()) return {};
    Service& service = *service_;
    const qint64 pid = service.pid();
    EXPECT_TRUE(waitUntil([&] { return inEventLoop(app); }, kWaitMs, 20));
    if (removed) {
      EXPECT_TRUE(QFile::remove(app.settingsPath()));
    }
    EXPECT_TRUE(openTrayMenu(*tray_, pid));
    EXPECT_TRUE(chooseFromBottom(3));
    expectOnScreen(pid, "settings window", {{"Settings"}});
    // From the page list back to Default, then forward to Apply.
    EXPECT_TRUE(typeInto(pid, "Settings", {"shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "space"}));
    EXPECT_TRUE(typeInto(pid, "Settings", {"Tab", "Tab", "Tab", "space"}));
    if (removed) {
      expectOnScreen(pid, "the box that the settings could not be saved", {{"Settings"}, {"Tessaly"}});
      EXPECT_TRUE(typeInto(pid, "Tessaly", {"Return"}));
    }
    expectOnScreen(pid, "applied", {{"Settings"}});
    EXPECT_TRUE(typeInto(pid, "Settings", {"Escape"}));
    expectOnScreen(pid, "settings window closed", {});
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
    std::map<QString, QString> values;
    for (const QString& key : keys) values[key] = app.get(key).toString();
    return values;
  };
  const std::map<QString, QString> saved = applyTheDefaults(false);
  if (HasFatalFailure()) return;
  for (const auto& kv : held) EXPECT_NE(saved.at(kv.first), QString::number(kv.second)) << kv.first.toStdString();
  EXPECT_EQ(saved.at("COMMON/debuglevel"), "0");
  QFile::remove(app.settingsPath());
  QFile file(app.settingsPath());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(start) == start.size());
  file.close();
  const std::map<QString, QString> afterRemoval = applyTheDefaults(true);
  for (const QString& key : keys)
    EXPECT_EQ(afterRemoval.count(key) ? afterRemoval.at(key).toStdString() : "", saved.at(key).toStdString())
        << key.toStdString();
}

// EM pen boards played from another process: a serial board on a
// pseudo-terminal named by TESSALY_SERIAL_PORTS, and HID boards behind the
// bridge (an EM pen board, the combined board of one interface, and the newer
// combined board as two interfaces of one device). A pen stroke reaches the X
// pointer as an independent client sees it: tip down presses and drags to
// where the service put it, the second up report releases, and hovering
// afterwards moves the pointer with no button held.
class EmBoardServiceTest : public ServiceTest {
 protected:
  // Raw pen positions of a stroke's three reports and of a hover after it,
  // right of and below the stroke's end on the screen.
  struct Stroke {
    int x[3], y[3];
    int hoverX, hoverY;
  };
  static constexpr Stroke kStroke{{20000, 24000, 30000}, {20000, 22000, 26000}, 40000, 36000};

  // The stroke, then the hover. The board keeps reporting while the test
  // waits: a pen that falls silent is lifted by the service after 80 ms.
  // With expectRawUnits the board's raw and calibrated units agree: the
  // stroke's end lands on its own pixel.
  void strokeMovesThePointer(tessaly::test::ScriptedProcess& board, const AppFolder& app,
                             bool expectRawUnits = false, const Stroke& stroke = kStroke) {
    auto at = [](const char* what, int x, int y) { return std::string(what) + " " + std::to_string(x) + " " + std::to_string(y); };
    ASSERT_TRUE(xdotool({"mousemove", "5", "5"}));
    bool down = false;
    for (int i = 0; i < 2; ++i) ASSERT_EQ(board.command(at("pen", stroke.x[i], stroke.y[i])), "ok pen");
    ASSERT_TRUE(waitUntil(
        [&] {
          board.command(at("pen", stroke.x[2], stroke.y[2]));
          return tessaly::test::leftButtonDown(x_->display(), down) && down;
        },
        kWaitMs, 20))
        << "the tip did not press the left button";
    // Two up reports release. They follow the last tip report at once: a pen
    // that falls silent for 80 ms is lifted by the service instead, and a
    // combined board's pen lifted that way moves the pointer again only after
    // its next contact, so slow checks in between would test another path.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(board.command(at("hover", stroke.x[2], stroke.y[2])), "ok hover");
    ASSERT_TRUE(waitUntil([&] { return tessaly::test::leftButtonDown(x_->display(), down) && !down; }, kWaitMs, 20))
        << "the up reports did not release";
    int penX = 0, penY = 0;
    ASSERT_TRUE(pointerMovedFrom(5, 5, penX, penY)) << "the stroke did not move the pointer";
    int loggedX = -1, loggedY = -1;
    ASSERT_TRUE(lastLoggedPixel(app, loggedX, loggedY));
    EXPECT_EQ(penX, loggedX);
    EXPECT_EQ(penY, loggedY);
    EXPECT_TRUE(penX > 0 && penX < 1279 && penY > 0 && penY < 1023) << penX << ", " << penY;
    if (expectRawUnits) {
      EXPECT_NEAR(penX, stroke.x[2] * 1280.0 / 65535, 2);
      EXPECT_NEAR(penY, stroke.y[2] * 1024.0 / 65535, 2);
    }

    // A hover after the stroke moves the pointer with no button held. When
    // a slow machine let the pen fall silent for 80 ms (before the up reports
    // came, or between them and the hover), the service lifted every pen
    // itself, and then a combined board's pen follows again only from its
    // next contact: that path is not this check's.
    const auto liftedBySilence = [&] {
      for (const LogLine& l : app.log()) {
        if (l.function == "Pub_PenLeftBoard" && l.text.contains("Pub_PenLeftBoard(penID=0, comNo=")) return true;
      }
      return false;
    };
    int hoverX = 0, hoverY = 0;
    bool silenceLift = false;
    ASSERT_TRUE(waitUntil(
        [&] {
          board.command(at("hover", stroke.hoverX, stroke.hoverY));
          if (pointer(hoverX, hoverY) && hoverX != penX && hoverY != penY) return true;
          silenceLift = liftedBySilence();
          return silenceLift;
        },
        kWaitMs, 20))
        << "hovering after the stroke did not move the pointer";
    if (silenceLift) {
      std::cout << "the service lifted the pen after 80 ms of silence; the hover check is left out\n";
      return;
    }
    ASSERT_TRUE(pointerMovedFrom(penX, penY, hoverX, hoverY));
    EXPECT_GT(hoverX, penX) << "the hover is right of the stroke's end";
    EXPECT_GT(hoverY, penY) << "the hover is below the stroke's end";
    ASSERT_TRUE(lastLoggedPixel(app, loggedX, loggedY));
    EXPECT_EQ(hoverX, loggedX);
    EXPECT_EQ(hoverY, loggedY);
    ASSERT_TRUE(tessaly::test::leftButtonDown(x_->display(), down));
    EXPECT_FALSE(down);
  }
};

TEST_F(EmBoardServiceTest, AnEmSerialBoardNamedByThePortTableDrawsOnX) {
  AppFolder app;
  prepare(app);
  tessaly::test::ScriptedProcess board(std::string(TESSALY_BIN_DIR) + "/tessaly-emboard", {"serial"});
  ASSERT_TRUE(board.started());
  const std::string listening = board.readLine();
  ASSERT_EQ(listening.rfind("listening /dev/", 0), 0u) << listening;
  const QString pty = QString::fromStdString(listening.substr(std::string("listening ").size()));

  // A serial board keeps no calibration: the EM boards' set in the settings
  // has raw and calibrated units agree.
  setEdgeCalibration(app, "PointInfo1");
  RuntimeDir runtime;
  Service service(app, *x_, runtime, {{"TESSALY_SERIAL_PORTS", pty}});
  service.start();
  ASSERT_TRUE(closeBox(service.pid()));
  // The first scan pass probes the port table at once.
  ASSERT_EQ(board.command("ready " + std::to_string(kBoardReadyMs), kBoardReadyMs + 1000), "ok ready");
  // The named-port step (base 205) finds it at index 0.
  ASSERT_TRUE(waitUntil([&] { return find(app.log(), "BoardConnected", "BoardConnected(206)") != nullptr; }, kWaitMs, 20))
      << "the GUI never heard of the board";
  EXPECT_NE(find(app.log(), "EMCOM_Scan", "Open COM"), nullptr);
  strokeMovesThePointer(board, app, true);
  service.signal(SIGKILL);
  service.waitForExit(5000);
}

TEST_F(EmBoardServiceTest, EmHidBoardsBehindTheBridgeDrawOnX) {
  for (const char* type : {"1", "7", "11"}) {
    SCOPED_TRACE(std::string("board type ") + type);
    AppFolder app;
    prepare(app);
    const QString socketPath = app.home() + "/em.sock";
    tessaly::test::ScriptedProcess board(std::string(TESSALY_BIN_DIR) + "/tessaly-emboard",
                                         {"hid", socketPath.toStdString(), "--type", type});
    ASSERT_TRUE(board.started());
    ASSERT_EQ(board.readLine(), "listening " + socketPath.toStdString());
    RuntimeDir runtime;
    Service service(app, *x_, runtime, {{"TESSALY_VHID", socketPath}});
    service.start();
    ASSERT_TRUE(closeBox(service.pid()));
    ASSERT_EQ(board.readLine(), "attached");
    // The scan's first pass runs before the HID monitor starts; the board
    // is found by the next pass, after the 8 s pause. The newer board is
    // ready when its IR interface is in driver mode and its EM interface,
    // found as the same device's other one, in work mode 0.
    ASSERT_EQ(board.command("ready " + std::to_string(kBoardReadyMs), kBoardReadyMs + 1000), "ok ready");
    ASSERT_TRUE(waitUntil([&] { return find(app.log(), "BoardConnected", "BoardConnected(601)") != nullptr; }, kWaitMs, 20))
        << "the GUI never heard of the board";
    strokeMovesThePointer(board, app);
    service.signal(SIGKILL);
    service.waitForExit(5000);
    observer_.reset();
  }
}

// IR single-touch boards played from another process: on a pseudo-terminal
// named by TESSALY_SERIAL_PORTS (16- and 8-byte reports), and on USB bulk
// behind the bridge (TESSALY_VUSB). A stroke reaches the X pointer as an
// independent client sees it: the finger drags with the left button to the
// pixel the stored calibration gives, and the service lifts it 40 ms after
// the last report.
class IrBoardServiceTest : public EmBoardServiceTest {};

TEST_F(IrBoardServiceTest, IrBoardsOnSerialLinesAndUsbBulkTouchX) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after the mode
    bool usb;
  };
  const Case cases[] = {{"serial, 16-byte reports", {"--report", "16"}, false},
                        {"serial, 8-byte reports", {"--report", "8"}, false},
                        {"USB bulk", {}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppFolder app;
    prepare(app);
    // The IR boards' calibration set, with raw and calibrated units agreeing.
    setEdgeCalibration(app, "PointInfo0");
    const QString socketPath = app.home() + "/ir.sock";
    std::vector<std::string> args = {c.usb ? "usb" : "serial"};
    if (c.usb) args.push_back(socketPath.toStdString());
    args.insert(args.end(), c.args.begin(), c.args.end());
    tessaly::test::ScriptedProcess board(std::string(TESSALY_BIN_DIR) + "/tessaly-irboard", args);
    ASSERT_TRUE(board.started());
    const std::string listening = board.readLine();
    RuntimeDir runtime;
    std::unique_ptr<Service> service;
    if (c.usb) {
      ASSERT_EQ(listening, "listening " + socketPath.toStdString());
      service = std::make_unique<Service>(app, *x_, runtime, std::map<QString, QString>{{"TESSALY_VUSB", socketPath}});
    } else {
      ASSERT_EQ(listening.rfind("listening /dev/", 0), 0u) << listening;
      // An idle board reports "nothing touches"; a silent one is dropped.
      ASSERT_EQ(board.command("heartbeat on"), "ok heartbeat");
      const QString pty = QString::fromStdString(listening.substr(std::string("listening ").size()));
      service = std::make_unique<Service>(app, *x_, runtime, std::map<QString, QString>{{"TESSALY_SERIAL_PORTS", pty}});
    }
    service->start();
    ASSERT_TRUE(closeBox(service->pid()));
    if (c.usb) {
      ASSERT_EQ(board.readLine(), "attached");
    }
    ASSERT_EQ(board.command("ready " + std::to_string(kBoardReadyMs), kBoardReadyMs + 1000), "ok ready");
    ASSERT_TRUE(waitUntil([&] { return find(app.log(), "BoardConnected", "BoardConnected(") != nullptr; }, kWaitMs, 20))
        << "the GUI never heard of the board";

    // A stroke: the finger lands, then moves on and rests, held by the
    // player. A finger held still is not yet a press (holding may become a
    // right click); moving drags.
    ASSERT_TRUE(xdotool({"mousemove", "5", "5"}));
    const int rawX = 20000, rawY = 30000;  // whole beams 200 and 300
    const double pixelX = rawX * 1280.0 / 65535, pixelY = rawY * 1024.0 / 65535;
    ASSERT_EQ(board.command("hold 16000 24000 " + std::to_string(rawX) + " " + std::to_string(rawY)), "ok hold");
    bool down = false;
    ASSERT_TRUE(waitUntil([&] { return tessaly::test::leftButtonDown(x_->display(), down) && down; }, kWaitMs, 10))
        << "the stroke did not press the left button";
    // The finger rests where the stroke went: the pointer follows it there
    // with the button down.
    ASSERT_TRUE(waitUntil(
        [&] {
          int px = 0, py = 0;
          return pointer(px, py) && std::abs(px - pixelX) <= 8 &&
                 std::abs(py - pixelY) <= 8 && tessaly::test::leftButtonDown(x_->display(), down) && down;
        },
        kWaitMs, 10))
        << "the dragged pointer did not reach the finger";
    ASSERT_EQ(board.command("up"), "ok up");
    ASSERT_TRUE(waitUntil([&] { return tessaly::test::leftButtonDown(x_->display(), down) && !down; }, kWaitMs, 20))
        << "the finger was not lifted";
    int x = 0, y = 0;
    ASSERT_TRUE(pointerMovedFrom(5, 5, x, y)) << "the touch did not move the pointer";
    int loggedX = -1, loggedY = -1;
    ASSERT_TRUE(lastLoggedPixel(app, loggedX, loggedY));
    EXPECT_EQ(x, loggedX);
    EXPECT_EQ(y, loggedY);
    // The finger trembles two beams (4 and 3 pixels) either side of its rest.
    EXPECT_NEAR(x, pixelX, 8);
    EXPECT_NEAR(y, pixelY, 8);
    service->signal(SIGKILL);
    service->waitForExit(5000);
    observer_.reset();
  }
}

// A capacitive board behind the HID bridge and an IR board on a serial line
// attached together. COMMON/totalconnect is how many boards the service takes
// at once: with 2 both are taken into service, with the default 1 the serial
// step, which runs before the HID step in every scan pass, takes the only
// place and the capacitive board is left out: the later passes neither put it
// into driver mode nor register it.
TEST_F(IrBoardServiceTest, TotalConnectDecidesWhetherACapacitiveAndASerialIrBoardAreBothServed) {
  struct Row {
    const char* name;
    int totalConnect;  // 0: the default
    bool bothServed;
  };
  for (const Row& row : {Row{"totalconnect 2", 2, true}, Row{"default totalconnect", 0, false}}) {
    SCOPED_TRACE(row.name);
    AppFolder app;
    prepare(app);
    if (row.totalConnect > 0) app.set("COMMON/totalconnect", row.totalConnect);
    // The IR boards' calibration set, with raw and calibrated units agreeing.
    setEdgeCalibration(app, "PointInfo0");
    ASSERT_EQ(app.get("COMMON/totalconnect").toInt(), row.totalConnect > 0 ? row.totalConnect : 1);
    const QString socketPath = app.home() + "/multitouch.sock";
    BoardPlayer capacitive("tessaly-multitouch", socketPath, {"--type", "15"});
    ASSERT_EQ(capacitive.line(), "listening " + socketPath);
    std::unique_ptr<tessaly::test::ScriptedProcess> ir;
    QString pty;
    ASSERT_NO_FATAL_FAILURE(startSerialIrBoard(ir, pty));

    RuntimeDir runtime;
    Service service(app, *x_, runtime, {{"TESSALY_VHID", socketPath}, {"TESSALY_SERIAL_PORTS", pty}});
    service.start();
    ASSERT_TRUE(closeBox(service.pid()));
    // The first scan pass probes the port table at once: the IR board is
    // served whatever the number allowed, at index 0 of the named-port step.
    ASSERT_EQ(ir->command("ready " + std::to_string(kBoardReadyMs), kBoardReadyMs + 1000), "ok ready");
    ASSERT_TRUE(waitUntil([&] { return find(app.log(), "BoardConnected", "BoardConnected(206)") != nullptr; },
                          kWaitMs, 20))
        << "the GUI never heard of the IR board";
    ASSERT_EQ(capacitive.line(), "attached");
    const auto count = [&](const QString& function, const QString& text) {
      int n = 0;
      for (const LogLine& l : app.log()) n += l.function == function && l.text.contains(text);
      return n;
    };
    if (row.bothServed) {
      // A later pass's HID step, after the scan's 8 s pauses, puts the
      // capacitive board into driver mode and registers it beside the IR one.
      ASSERT_EQ(capacitive.command("ready 45000", 46000), "ok ready");
      ASSERT_TRUE(waitUntil([&] { return count("BoardConnected", "BoardConnected(601)") > 0; }, kWaitMs, 20))
          << "the GUI never heard of the capacitive board";
    } else {
      // With the only place taken the later passes leave the capacitive board
      // alone: after three more passes it is neither in driver mode nor
      // registered.
      const int passes = count("DeviceScan", "DeviceScan Again");
      ASSERT_TRUE(waitUntil([&] { return count("DeviceScan", "DeviceScan Again") >= passes + 3; }, 3 * kWaitMs, 50))
          << "the scan made no further passes";
      EXPECT_NE(capacitive.command("ready 1000", 11000), "ok ready");
      EXPECT_EQ(count("BoardConnected", "BoardConnected(601)"), 0);
      EXPECT_EQ(count("HID_Scan", "HID_GetFlashInfo OK"), 0);
    }
    EXPECT_EQ(count("BoardConnected", "BoardConnected("), row.bothServed ? 2 : 1);
    // The IR board is still in service: a finger on it reaches the pointer
    // layer under its registry number.
    const int before = count("Pub_ProcessCursorData", "comNo=206");
    ASSERT_EQ(ir->command("hold 16000 24000 20000 30000"), "ok hold");
    ASSERT_TRUE(waitUntil([&] { return count("Pub_ProcessCursorData", "comNo=206") > before; }, kWaitMs, 20))
        << "the IR board's touch did not reach the pointer layer";
    ASSERT_EQ(ir->command("up"), "ok up");
    // Quitting is covered elsewhere; each quit waits out the scan's pause.
    service.signal(SIGKILL);
    service.waitForExit(5000);
    observer_.reset();
  }
}

// The X server going away while a pen is held: Qt's X platform then ends the
// process with exit(1) from inside the event loop. The quit's stop steps run
// all the same: the threads stopped (no abort from a thread object still
// joinable at exit), the language a client set saved, a log line; the exit
// code says the service did not end by its quit. The client talks to the
// service's fixed port, so the service shares the test's network.
TEST_F(SharedNetworkServiceTest, LosingTheDisplayWhileAPenIsHeldStopsTheThreadsAndSavesTheSettings) {
  AppFolder app;
  prepare(app);
  app.set("LAN/enableLan", 0);
  app.set("TUIO/enabletuio", 0);
  app.set("COMMON/savelangtype", 1);
  app.set("LANGUAGE/Langtype", 1);
  const QString socketPath = app.home() + "/whiteboard.sock";
  Whiteboard board(socketPath);
  RuntimeDir runtime;
  Service service(app, *x_, runtime, {{"TESSALY_VHID", socketPath}});
  service.shareNetwork();
  startWithPlayer(socketPath, board, service);

  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, 9000);
  ASSERT_TRUE(client.waitForConnected(kWaitMs)) << "no local TCP service";
  const char setLanguage[] = {'\xF3', 0x05, 0x06, 0x03, '\xF4'};
  client.write(setLanguage, sizeof setLanguage);
  ASSERT_TRUE(client.waitForBytesWritten(kWaitMs));
  ASSERT_TRUE(waitUntil([&] { return find(app.log(), "ProcessReceivedData", "set language to 3") != nullptr; },
                        kWaitMs, 20))
      << "the client's language did not arrive";

  ASSERT_EQ(board.command("hold 20000 20000 30000 30000"), "ok hold");
  bool down = false;
  ASSERT_TRUE(waitUntil([&] { return tessaly::test::leftButtonDown(x_->display(), down) && down; }, kWaitMs, 20))
      << "the held pen did not press the left button";
  observer_.reset();
  x_->stop();
  const int code = service.waitForExit(kQuitMs);
  EXPECT_NE(code, -1000) << "the service did not end, or ended by a signal";
  EXPECT_NE(code, 0) << "an exit for a lost display reads as a quit";
  const std::vector<LogLine> log = app.log();
  EXPECT_NE(find(log, "DealWithQuit", "the display is gone"), nullptr);
  EXPECT_NE(find(log, "DealWithQuit", "Threads_Stop()"), nullptr);
  EXPECT_NE(find(log, "DealWithQuit", "Quit app OK!!!"), nullptr);
  EXPECT_EQ(app.get("LANGUAGE/Langtype").toInt(), 3) << "the language the client set was not saved";
}

// A board behind the RF dongle connected at the quit, with a dongle that
// answers late: the board leaving at the quit probes the dongle no more (the
// process could end inside that frame, and a real dongle would misread the
// next start's first query behind the cut one), and every frame the dongle
// received is whole.
TEST_F(ServiceTest, QuittingWithABoardBehindTheDongleLeavesNoProbeAndNoCutFrame) {
  AppFolder app;
  prepare(app);
  // The dongle's port is reached by the serial step's wireless probe, not
  // by the fixed-port step (off).
  app.set("SCANSET/wireless", 1);
  app.set("SCANSET/specialcom", -1);
  tessaly::sim::DongleSim dongle(tessaly::sim::DongleSim::Generation::New);
  ASSERT_TRUE(dongle.ok());
  tessaly::sim::DongleSim::Node node;
  node.ieee = {1, 2, 3, 4, 5, 6, 7, 8};
  node.slot = 3;
  node.name = "Board";
  dongle.setNodes({node});
  dongle.setReplyDelay(8);
  tessaly::sim::EmSerialSim behind(tessaly::sim::EmSerialSim::Form::Em);
  ASSERT_TRUE(behind.ok());
  ASSERT_TRUE(dongle.relayTo(behind));
  behind.setHeartbeat(true, 20);

  RuntimeDir runtime;
  Service service(app, *x_, runtime, {{"TESSALY_SERIAL_PORTS", QString::fromStdString(dongle.slavePath())}});
  service.start();
  ASSERT_TRUE(closeBox(service.pid()));
  // Behind the dongle at port index 0: registered as 1.
  ASSERT_TRUE(waitUntil([&] { return find(app.log(), "BoardConnected", "BoardConnected(1)") != nullptr; }, kWaitMs, 20))
      << "the board behind the dongle did not connect";

  const std::size_t beforeQuit = dongle.received().size();
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 0);
  ASSERT_TRUE(waitUntil([&] { return !dongle.holdsRequest(); }, kWaitMs, 5));
  const auto frames = dongle.received();
  for (std::size_t i = beforeQuit; i < frames.size(); ++i) {
    const std::uint8_t code = frames[i].size() > 3 ? frames[i][3] : 0;
    EXPECT_TRUE(code == 0x7A || code == 0x7B) << "the dongle was spoken to after the quit began: "
                                              << ::testing::PrintToString(frames[i]);
  }
  EXPECT_TRUE(dongle.unfinished().empty()) << "a frame cut short: " << ::testing::PrintToString(dongle.unfinished());
}

}  // namespace
