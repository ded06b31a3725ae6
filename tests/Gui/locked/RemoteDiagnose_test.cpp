// The remote diagnosis on the offscreen platform, in process: the simulated
// IR HID whiteboard on the virtual HID backend, the real scan, receive thread
// and local TCP service (its fixed port, hence the lock), a short capture,
// the real log package and a recording "mailto" script in the test's
// application root (it stores its arguments and exits with a chosen code).
// Status lines by exit code run through the recording launcher; a missing
// program and one that outlives the finish wait through the Linux launcher.

#include "Gui/Diagnose/RemoteDiagnose.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMap>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "Base/DebugLog.h"
#include "Com/DeviceGlobals.h"
#include "Gui/GuiGlobals.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Hid/HidScan.h"
#include "Com/Scan/DeviceScan.h"
#include "Gui/MainWindow.h"
#include "Gui/Startup/Startup.h"
#include "Com/Transport/TSLWireless.h"
#include "Gui/DialogKit/DialogHelpers.h"
#include "Gui/DialogKit/PeerWork.h"
#include "Gui/BoardStopWait.h"
#include "Platform/DesktopInput.h"
#include "Platform/Launcher.h"
#include "Platform/QXHid.h"
#include "Platform/RecordingDesktopInput.h"
#include "Platform/VirtualHid.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/LocalTcpService.h"
#include "Settings/Localisation.h"
#include "Settings/Password.h"
#include "sim/IrHidWhiteboardSim.h"
#include "sim/SimulatedDevice.h"
#include "support/ArchiveRead.h"
#include "support/CiSkip.h"
#include "support/GuiTestSupport.h"
#include "support/LinkInTheGap.h"
#include "support/QuitUndone.h"
#include "support/ScopedEnvironment.h"
#include "support/SmallDisk.h"
#include "support/StallWatch.h"
#include "support/TempAppRoot.h"
#include "support/TestLanguage.h"
#include "support/ThreadAsOrdinaryUser.h"
#include "support/Wait.h"

namespace p = tessaly::platform;
using tessaly::test::TempAppRoot;
using tessaly::test::waitUntil;

namespace {

constexpr int kComNo = 601;  // HID node 0
const char kPassword[] = "pw-S3cret!x";

// Stores its arguments (one file each), its pid, a copy of the attachment
// it was given (the sixth argument) as it found it, with its folder's mode
// and owner, then sleeps when asked and exits with the code in mailto.code.
const char kMailScript[] = R"sh(#!/bin/sh
dir=$(dirname "$0")
echo $$ > "$dir/mailto.pid"
i=0
for a in "$@"; do i=$((i+1)); printf '%s' "$a" > "$dir/arg$i"; done
[ -f "$6" ] && cp "$6" "$dir/attached.tar.gz" && stat -c '%a %u' "$(dirname "$6")" > "$dir/attached.folder"
[ -f "$dir/mailto.sleep" ] && exec sleep 30
exit $(cat "$dir/mailto.code" 2>/dev/null || echo 0)
)sh";

void setText(char* buffer, const char* text) { snprintf(buffer, 300, "%s", text); }

class RemoteDiagnoseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tessaly::test::ensureApplication();
    snprintf(savedConfig_, sizeof savedConfig_, "%s", g_szConfigPath);
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
    QFile::copy(QString(TESSALY_SOURCE_DIR) + "/Config/lang.dat", root_.configDir() + "/lang.dat");
    language_.use("ENG");
    // Texts are told apart by number: each must be there.
    for (int id : {400, 403, 408, 412, 598, 600}) ASSERT_NE(GetLocalStr(id), "0") << id;
    setText(g_gui_szServiceEmail, "service@127.0.0.1");
    setText(g_gui_szSendEmailAddr, "sender@127.0.0.1");
    setText(g_gui_szMailServer, "127.0.0.1");
    setText(g_gui_szSendMailPwd, kPassword);
    savedTimings_ = RemoteDiagnose::defaultTimings();
    // A short capture; the mail program keeps the service's own waits (a
    // script forks a few tools, which a loaded machine starts slowly): only
    // a test of those waits shortens them.
    DiagnoseTimings timings;
    timings.captureMs = 2000;
    RemoteDiagnose::defaultTimings() = timings;
    scan_ = g_stScanType;
    g_stScanType = tagScanType{0, 0, -1, 0, 1, 0};  // HID only: nothing leaves the machine
    lan_ = g_stLANParm.enableLan;
    g_stLANParm.enableLan = 0;
    p::installDesktopInput(std::make_unique<p::RecordingDesktopInput>());
    DeviceScan_ClearFamilies();
    HID_RegisterScan();
    g_gui_nWindowOpened = 1;  // as the tray slot leaves it
    g_gui_nIsOnDiagnose = 0;  // the dialog holds it at 1 while it is open
    installVirtualHid();
  }

  void TearDown() override {
    // A start still on the peers' worker ends (and restarts the scan) first.
    EXPECT_TRUE(peerwork::drain(tessaly::test::kLongWaitMs));
    QCoreApplication::processEvents();
    dialog_.reset();
    DisconnectAllBrd();
    DeviceScan_Stop();
    EndSocketThread();
    DeviceScan_ClearFamilies();
    if (backend_ != nullptr) {
      QXHID_Close();
      p::installHidBackend(nullptr);
    }
    p::installLauncher(nullptr);
    RemoteDiagnose::defaultTimings() = savedTimings_;
    g_stScanType = scan_;
    g_stLANParm.enableLan = lan_;
    for (char* b : {g_gui_szServiceEmail, g_gui_szSendEmailAddr, g_gui_szMailServer, g_gui_szSendMailPwd}) b[0] = 0;
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", savedConfig_);
    g_gui_nWindowOpened = 0;
    g_gui_nIsOnDiagnose = 0;
    g_gui_nIsSanning = 0;
  }

  // The virtual HID backend, so that a scan sees only simulated boards.
  void installVirtualHid() {
    auto backend = std::make_unique<p::VirtualHidBackend>();
    backend_ = backend.get();
    p::installHidBackend(std::move(backend));
    QXHID_Open();
    ASSERT_TRUE(waitUntil([] { return gHID_ManagerRef.load() != nullptr; }));
  }

  void plugInBoard() {
    board_ = std::make_shared<tessaly::sim::IrHidWhiteboardSim>();
    tessaly::sim::plugIn(*backend_, board_);
    ASSERT_TRUE(waitUntil([] { return gHID_DeviceCount.load() == 1; }));
  }

  void installMailScript(int exitCode) {
    root_.writeFile("mailto", kMailScript);
    QFile::setPermissions(root_.path() + "/mailto", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    root_.writeFile("mailto.code", QByteArray::number(exitCode));
  }

  RemoteDiagnose& open() {
    dialog_ = std::make_unique<RemoteDiagnose>();
    dialog_->show();
    EXPECT_EQ(g_gui_nIsOnDiagnose, 1);
    return *dialog_;
  }
  template <typename T>
  T* child(const char* name) {
    return dialog_->findChild<T*>(name);
  }
  QString status() { return child<QLabel>("lbStatus")->text(); }
  // The status line as text, so that a failure prints it.
  std::string statusText() { return status().toStdString(); }
  // The longest a capture can take to tell its end: its own length, the
  // pack, and the mail program's whole start and finish waits.
  static int captureEndWaitMs() {
    const DiagnoseTimings& t = RemoteDiagnose::defaultTimings();
    return t.captureMs + tessaly::test::kLongWaitMs + t.mailStartWaitMs + t.mailFinishWaitMs;
  }
  void fill(const QString& a, const QString& b, const QString& message) {
    child<QLineEdit>("leSubjectPart1")->setText(a);
    child<QLineEdit>("leSubjectPart2")->setText(b);
    child<QLineEdit>("leMessage")->setText(message);
  }
  void start() { child<QPushButton>("btnStart")->click(); }
  // Starts a capture and waits for the status line of its end.
  bool captureToEnd() {
    start();
    const QString started = status();
    return waitUntil([&] { return status() != started; }, captureEndWaitMs(), 20);
  }

  // The board found by the real scan, with the local TCP service running.
  void connectBoard() {
    plugInBoard();
    ASSERT_EQ(DeviceScan_Start(), 1);
    StartSocketThread();
    g_gui_nIsSanning = 1;
    ASSERT_TRUE(waitUntil([] { return tessaly::test::boardStatus(kComNo) == 2; }, tessaly::test::kLongWaitMs))
        << "the board did not connect";
  }
  QTimer* captureTimer(int ms) {
    for (QTimer* t : dialog_->findChildren<QTimer*>())
      if (t->isActive() && t->isSingleShot() && t->interval() == ms) return t;
    return nullptr;
  }

  QString arg(int n) { return QString::fromLocal8Bit(root_.readFile(QString("arg%1").arg(n))); }

  TempAppRoot root_{3};
  char savedConfig_[300] = {0};
  tessaly::test::LanguageScope language_;
  DiagnoseTimings savedTimings_;
  tagScanType scan_{};
  int lan_ = 0;
  p::VirtualHidBackend* backend_ = nullptr;
  std::shared_ptr<tessaly::sim::IrHidWhiteboardSim> board_;
  std::unique_ptr<RemoteDiagnose> dialog_;
};

TEST_F(RemoteDiagnoseTest, CaptureReconnectsPacksAndMailsWithoutShowingThePassword) {
  plugInBoard();
  ASSERT_EQ(DeviceScan_Start(), 1);
  StartSocketThread();
  g_gui_nIsSanning = 1;
  ASSERT_TRUE(waitUntil([] { return g_cPool.GetSeq(kComNo) >= 0; }, 5000)) << "the board did not connect";
  installMailScript(0);
  // A capture longer than a loaded machine takes to reconnect the board; the
  // test ends it once its lines are in (below), through the page's own timer.
  constexpr int kCaptureMs = 60000;
  RemoteDiagnose::defaultTimings().captureMs = kCaptureMs;

  open();
  fill("A", "B", "the pen jumps");
  start();
  EXPECT_EQ(statusText(), FormatOKString(GetLocalStr(598)).toStdString());
  // The capture disconnects the board, logs at level 7 and finds it again.
  ASSERT_TRUE(waitUntil([] { return g_nDebugLevel == 7; }, 3000));
  EXPECT_FALSE(child<QProgressBar>("progress")->isHidden());
  ASSERT_TRUE(waitUntil([] { return g_cPool.GetSeq(kComNo) >= 0 && g_cPool.m_nTotalNum.load() == 1; },
                        tessaly::test::kLongWaitMs));
  // The main window's device-event lines stand in for the GUI's own log.
  for (int file : {DBG_GUI, DBG_PUB}) LogToDebugFile(file, "captureMarker", 7, "a line of the capture");
  ASSERT_TRUE(waitUntil(
      [&] {
        FlushDebugFile();
        return root_.readFile("log/debug_com.txt").contains("[601]");
      },
      tessaly::test::kLongWaitMs, 20))
      << "the board's thread logged nothing during the capture";
  QTimer* captureEnd = nullptr;
  for (QTimer* t : dialog_->findChildren<QTimer*>())
    if (t->isActive() && t->isSingleShot() && t->interval() == kCaptureMs) captureEnd = t;
  ASSERT_NE(captureEnd, nullptr) << "no capture running";
  captureEnd->start(0);
  ASSERT_TRUE(waitUntil([&] { return status() != FormatOKString(GetLocalStr(598)); }, captureEndWaitMs(), 20));
  EXPECT_EQ(statusText(), FormatOKString(GetLocalStr(600)).toStdString());
  EXPECT_EQ(g_nDebugLevel, 0);
  EXPECT_FALSE(child<QPushButton>("btnStart")->isEnabled());
  EXPECT_EQ(child<QProgressBar>("progress")->maximum(), kCaptureMs / 1000);

  // Nothing is written after the capture.
  LogToDebugFile(DBG_PUB, "afterMarker", 0, "written after the capture");
  const QByteArray pub = root_.readFile("log/debug_pub.txt");
  EXPECT_TRUE(pub.contains("[captureMarker()]a line of the capture"));
  EXPECT_TRUE(pub.contains("[PubInit()]Driver version:"));
  EXPECT_FALSE(pub.contains("afterMarker"));
  EXPECT_TRUE(root_.readFile("log/debug_com.txt").contains("[601]"));

  // The mail's archive holds the three logs as they were closed; no
  // package is left beside them.
  EXPECT_FALSE(QFileInfo::exists(root_.logDir() + "/debug.tar.gz")) << "a package beside the logs";
  const tessaly::test::ArchiveContents packed = tessaly::test::readArchive(root_.path() + "/attached.tar.gz");
  ASSERT_TRUE(packed.ok) << packed.error.toStdString();
  EXPECT_EQ(packed.filter, "gzip");
  EXPECT_EQ(packed.names(), (QStringList{"debug_pub.txt", "debug_com.txt", "debug_gui.txt"}));
  EXPECT_EQ(packed.member("debug_pub.txt"), pub);

  // The mail program got its eight arguments in order; the archive in a
  // folder of the service's own that no one else may write, gone once the
  // mail has been sent.
  char version[32] = {0};
  Pub_GetDriverVersion(version);
  const QString archive = arg(6);
  EXPECT_FALSE(archive.startsWith(root_.path())) << archive.toStdString();
  EXPECT_EQ(root_.readFile("attached.folder"), QByteArray("700 ") + QByteArray::number(geteuid()) + "\n");
  EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(QFileInfo(archive).path()); }, tessaly::test::kLongWaitMs))
      << "the archive's private folder outlived the mail";
  EXPECT_EQ(arg(1), "service@127.0.0.1");
  EXPECT_EQ(arg(2), "sender@127.0.0.1");
  EXPECT_EQ(arg(3), "127.0.0.1");
  EXPECT_EQ(arg(4), QString("A_B_3.") + version);
  const QStringList body = arg(5).split('\n');
  ASSERT_GE(body.size(), 4);
  EXPECT_EQ(body[0], "the pen jumps");
  EXPECT_EQ(body[1], "OS Information: " + g_strCurOsInfo);
  EXPECT_TRUE(body[2].startsWith("about.dat content: "));
  EXPECT_EQ(body.last(), archive + "   exists");
  EXPECT_EQ(arg(7), "sender@127.0.0.1");
  EXPECT_EQ(arg(8), kPassword);
  EXPECT_TRUE(root_.readFile("arg9").isEmpty());

  // Neither the password nor its scrambled form in a log, the archive or the
  // status line.
  char scrambled[kPasswdBufferSize] = {0};
  EncodePasswd(kPassword, scrambled);
  std::vector<std::pair<QString, QByteArray>> places = packed.members;
  for (const QString& name : QDir(root_.logDir()).entryList({"*.txt"}, QDir::Files))
    places.emplace_back(root_.logDir() + "/" + name, root_.readFile("log/" + name));
  ASSERT_EQ(places.size(), 6u);
  for (const auto& [place, text] : places) {
    EXPECT_FALSE(text.contains(kPassword)) << place.toStdString();
    EXPECT_FALSE(text.contains(scrambled)) << place.toStdString();
  }
  EXPECT_FALSE(status().contains(kPassword));

  // The scan and the local TCP service run again: a client is accepted.
  EXPECT_EQ(g_gui_nIsSanning.load(), 1);
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(g_nSocketPort));
  EXPECT_TRUE(client.waitForConnected(tessaly::test::kLongWaitMs));
}

// The working folder that configpos.dat names, shared by its group (root's,
// 2775), holds the logs and an earlier run's package; another member makes
// a link there at the package's name while the pack removes it, to a file
// of root's own (0600, in a folder of 0700).
// Root's diagnosis writes nothing through it and leaves it, and the mail
// program is given an archive of the three logs in a folder that no other
// user may write.
TEST_F(RemoteDiagnoseTest, AMembersLinkInTheSharedLogFolderIsNotWrittenAndTheMailTakesAnArchiveOfItsOwn) {
  if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("another member's link needs root");
  constexpr uid_t kMember = 4431;
  constexpr gid_t kGroup = 4430;
  const QByteArray secret = "root's own file\n";
  tessaly::test::SharedWorkingFolder scene;
  ASSERT_TRUE(scene.make(root_, kGroup, secret));
  const QString work = scene.work, victim = scene.rootsFile;
  const QString link = work + "/debug.tar.gz";
  root_.writeFile(QDir(root_.path()).relativeFilePath(link), "an earlier run's package");
  tessaly::test::LinkInTheGap member(link, victim, kMember);
  ASSERT_TRUE(member.whenTheGateReachesIt());
  p::installLauncher(p::createLinuxLauncher());
  installMailScript(0);
  RemoteDiagnose::defaultTimings().captureMs = 50;

  open();
  fill("A", "B", "m");
  ASSERT_TRUE(captureToEnd());
  EXPECT_EQ(statusText(), FormatOKString(GetLocalStr(600)).toStdString());
  EXPECT_EQ(root_.readFile("vault/secret"), secret) << "root's file was written";
  struct stat st;
  ASSERT_EQ(::lstat(QFile::encodeName(link).constData(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode) && st.st_uid == kMember) << "the member's link was replaced";
  const QString attachment = arg(6);
  EXPECT_FALSE(attachment.startsWith(work)) << attachment.toStdString();
  EXPECT_EQ(root_.readFile("attached.folder"), "700 0\n");
  // The logs the capture wrote, in their order.
  QStringList logs;
  for (const char* name : {"debug_pub.txt", "debug_com.txt", "debug_gui.txt"})
    if (QFileInfo::exists(work + "/" + name)) logs << name;
  ASSERT_FALSE(logs.isEmpty());
  const tessaly::test::ArchiveContents attached = tessaly::test::readArchive(root_.path() + "/attached.tar.gz");
  EXPECT_TRUE(attached.ok) << attached.error.toStdString();
  EXPECT_EQ(attached.names().join(' ').toStdString(), logs.join(' ').toStdString());
}

TEST_F(RemoteDiagnoseTest, StatusLineByExitCode) {
  auto recorder = std::make_unique<p::RecordingLauncher>();
  auto* launcher = recorder.get();
  p::installLauncher(std::move(recorder));
  RemoteDiagnose::defaultTimings().captureMs = 50;
  const QString red = "<h3><font color='red'>%1</font></h3>";
  const struct {
    int code;
    QString status;
  } cases[] = {
      {0, FormatOKString(GetLocalStr(600))},
      {4, red.arg("451 Requested action aborted: No MX records ascertained")},
      {7, red.arg("451 Requested action aborted: No MX records ascertained")},
      {21, red.arg("554 DATA, server response error (actual send) Recv")},
      {22, red.arg("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    launcher->clear();
    launcher->setResult(c.code);
    open();
    fill("A", "B", "m");
    ASSERT_TRUE(captureToEnd());
    EXPECT_EQ(statusText(), c.status.toStdString());
    const auto requests = launcher->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, p::RecordingLauncher::Request::Kind::RunProgram);
    EXPECT_EQ(requests[0].target, root_.path() + "/mailto");
    EXPECT_EQ(requests[0].workingFolder, root_.path());
    ASSERT_EQ(requests[0].arguments.size(), 8);
    EXPECT_EQ(requests[0].arguments[7], kPassword);
  }
}

// The logs cannot be packed (no folder of the process's own can be made:
// the runtime and the temporary folders are ones anyone may write and
// replace in). The mail still goes with the message, but the dialog never
// says the diagnosis mail was sent: its status line says it went without
// the logs, and Start may be pressed again. A mail that failed says why.
TEST_F(RemoteDiagnoseTest, AMailWithoutItsLogsIsNeverToldAsTheDiagnosisSent) {
  QTemporaryDir anyones;
  ASSERT_EQ(::chmod(QFile::encodeName(anyones.path()).constData(), 0777), 0);
  tessaly::test::ScopedEnvironment nowhere(
      {{"XDG_RUNTIME_DIR", QFile::encodeName(anyones.path())}, {"TMPDIR", QFile::encodeName(anyones.path())}});
  auto recorder = std::make_unique<p::RecordingLauncher>();
  auto* launcher = recorder.get();
  p::installLauncher(std::move(recorder));
  RemoteDiagnose::defaultTimings().captureMs = 50;
  const struct {
    int mailResult;
    QString status;
  } cases[] = {
      {0, FormatErrString(GetLocalStr(1071))},
      {4, "<h3><font color='red'>451 Requested action aborted: No MX records ascertained</font></h3>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mailResult);
    launcher->clear();
    launcher->setResult(c.mailResult);
    open();
    fill("A", "B", "m");
    ASSERT_TRUE(captureToEnd());
    EXPECT_EQ(statusText(), c.status.toStdString());
    EXPECT_NE(status(), FormatOKString(GetLocalStr(600)));
    EXPECT_TRUE(child<QPushButton>("btnStart")->isEnabled());
    const auto requests = launcher->requests();
    ASSERT_EQ(requests.size(), 1u) << "the mail did not go";
    ASSERT_EQ(requests[0].arguments.size(), 8);
    EXPECT_TRUE(requests[0].arguments[4].endsWith("   not exists\nMakeLogPackage error!ErrorNo: -12"))
        << requests[0].arguments[4].toStdString();
    EXPECT_EQ(requests[0].arguments[5].toStdString(), "") << "the mail program was handed an archive that is not there";
  }
}

// The logs that could not be packed, one refused at its opening (mode 000,
// the dialog's thread reading as an ordinary user) and one whose read
// fails (the kernel's answer for a speed the loopback interface has not),
// are named on the status line, in red, and in the mail's body, with why;
// the mail program is handed the package of the third, and Start may be
// pressed again. No package is left beside the logs.
TEST_F(RemoteDiagnoseTest, LogsThatCouldNotBePackedAreNamedOnTheStatusLineAndInTheMail) {
  const char kFailsReading[] = "/sys/class/net/lo/speed";
  {
    QFile probe(kFailsReading);
    char byte = 0;
    if (!probe.open(QIODevice::ReadOnly) || ::read(probe.handle(), &byte, 1) >= 0)
      TESSALY_SKIP_OUTSIDE_CI(kFailsReading << " gives no read error here");
  }
  p::installLauncher(p::createLinuxLauncher());
  installMailScript(0);
  RemoteDiagnose::defaultTimings().captureMs = 50;
  const QString pub = root_.logDir() + "/debug_pub.txt", gui = root_.logDir() + "/debug_gui.txt";
  CloseDebugFile();
  root_.writeFile("log/debug_com.txt", "the boards' lines\n");
  root_.writeFile("log/debug_gui.txt", "the dialogs' lines\n");
  // The GUI's log refused, the pointer layer's failing when read.
  tessaly::test::ThreadAsOrdinaryUser ordinary;
  ASSERT_TRUE(ordinary.ok()) << "file modes cannot be made to hold for this thread";
  ASSERT_EQ(::chmod(QFile::encodeName(gui).constData(), 0), 0);
  QFile::remove(pub);
  ASSERT_TRUE(QFile::link(kFailsReading, pub));
  open();
  fill("A", "B", "m");
  ASSERT_TRUE(captureToEnd());
  QFile::remove(pub);
  QFile::remove(gui);

  EXPECT_EQ(status().toStdString(), FormatErrString(GetLocalStr(1103).arg(pub + ", " + gui)).toStdString());
  EXPECT_TRUE(child<QPushButton>("btnStart")->isEnabled());
  const QString body = arg(5);
  EXPECT_TRUE(body.contains("\nlog not packed: " + pub + " cannot be read")) << body.toStdString();
  EXPECT_TRUE(body.contains("\nlog not packed: " + gui + " ")) << body.toStdString();
  const tessaly::test::ArchiveContents archive = tessaly::test::readArchive(root_.path() + "/attached.tar.gz");
  ASSERT_TRUE(archive.ok) << archive.error.toStdString();
  EXPECT_EQ(archive.names(), QStringList{"debug_com.txt"});
  EXPECT_FALSE(QFileInfo::exists(root_.logDir() + "/debug.tar.gz")) << "a package beside the logs";
}

// What the pack could not do is said on the status line, with its cause,
// and the mail program is handed no archive: a private folder whose disk is
// full (named by the folder it is made in, which outlives it).
TEST_F(RemoteDiagnoseTest, APackThatFailsIsToldWithItsCauseAndTheMailIsHandedNoArchive) {
  auto recorder = std::make_unique<p::RecordingLauncher>();
  auto* launcher = recorder.get();
  p::installLauncher(std::move(recorder));
  RemoteDiagnose::defaultTimings().captureMs = 50;
  const QString log = root_.logDir() + "/debug_pub.txt";
  std::unique_ptr<tessaly::test::SmallDisk> disk;
  std::unique_ptr<tessaly::test::ScopedEnvironment> onTheDisk;
  struct Case {
    const char* what;
    std::function<bool()> plant;
    std::function<QString()> status;
  };
  const Case cases[] = {
      {"the private folder's disk full",
       [&] {
         QFile::remove(log);
         root_.writeFile("log/debug_pub.txt", QByteArray(256 << 10, 'x'));
         disk = std::make_unique<tessaly::test::SmallDisk>(1 << 20);
         if (!disk->ok()) return false;
         onTheDisk = std::make_unique<tessaly::test::ScopedEnvironment>(
             std::map<const char*, QByteArray>{{"XDG_RUNTIME_DIR", QFile::encodeName(disk->path())}});
         return disk->fill(0);
       },
       [&] { return FormatErrString(GetLocalStr(1105).arg(disk->path())); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.plant()) {
      if (disk && !disk->ok()) continue;
      FAIL() << "cannot plant the fault";
    }
    launcher->clear();
    launcher->setResult(0);
    open();
    fill("A", "B", "m");
    ASSERT_TRUE(captureToEnd());
    const auto requests = launcher->requests();
    ASSERT_EQ(requests.size(), 1u) << "the mail did not go";
    ASSERT_EQ(requests[0].arguments.size(), 8);
    EXPECT_EQ(requests[0].arguments[5].toStdString(), "") << "the mail program was handed an archive that is not there";
    EXPECT_EQ(status().toStdString(), c.status().toStdString());
    EXPECT_NE(status(), FormatOKString(GetLocalStr(600)));
    EXPECT_TRUE(child<QPushButton>("btnStart")->isEnabled());
    EXPECT_FALSE(QFileInfo::exists(root_.logDir() + "/debug.tar.gz")) << "a package beside the logs";
    dialog_.reset();
  }
  QFile::remove(log);
  if (disk && !disk->ok()) TESSALY_SKIP_OUTSIDE_CI("no small file system here for the full disk: " << disk->error().toStdString());
}

TEST_F(RemoteDiagnoseTest, MissingAndHangingMailProgramsThroughTheLinuxLauncher) {
  p::installLauncher(p::createLinuxLauncher());
  // Long enough for a loaded machine to start the script before it is killed.
  RemoteDiagnose::defaultTimings().mailFinishWaitMs = 2000;
  open();
  EXPECT_EQ(dialog_->vyMailTo("s", "b", "a")(), -1);  // no mailto in the root
  EXPECT_EQ(MailResultStatus(-1, LOGPACK_OK), "<h3><font color='red'>" + GetLocalStr(920) + "</font></h3>");

  installMailScript(0);
  root_.writeFile("mailto.sleep", "1");
  EXPECT_EQ(dialog_->vyMailTo("s", "b", "a")(), -2);
  EXPECT_EQ(MailResultStatus(-2, LOGPACK_OK), "<h3><font color='red'>" + GetLocalStr(921) + "</font></h3>");
  const QByteArray pid = root_.readFile("mailto.pid").trimmed();
  ASSERT_FALSE(pid.isEmpty());
  EXPECT_TRUE(waitUntil([&] { return !QFile::exists("/proc/" + pid); }, 3000)) << "the program was not killed";

  QFile::remove(root_.path() + "/mailto.sleep");
  root_.writeFile("mailto.code", "9");
  EXPECT_EQ(dialog_->vyMailTo("s", "b", "a")(), 9);
  EXPECT_EQ(arg(8), kPassword);
  // The failures were logged, the arguments never.
  FlushDebugFile();
  const QByteArray pub = root_.readFile("log/debug_pub.txt");
  EXPECT_TRUE(pub.contains("did not start"));
  EXPECT_FALSE(pub.contains(kPassword));
  EXPECT_FALSE(pub.contains("sender@127.0.0.1"));
}

// The mail server may take the mail program's whole wait: the dialog goes on
// painting and answers its Quit meanwhile.
TEST_F(RemoteDiagnoseTest, TheDialogAnswersWhileTheMailProgramRuns) {
  p::installLauncher(p::createLinuxLauncher());
  installMailScript(0);
  root_.writeFile("mailto.sleep", "1");
  RemoteDiagnose::defaultTimings().captureMs = 50;
  RemoteDiagnose::defaultTimings().mailFinishWaitMs = 2000;
  open();
  fill("A", "B", "m");
  start();
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(root_.path() + "/mailto.pid"); }, tessaly::test::kLongWaitMs))
      << "the mail program was not started";
  tessaly::test::GuiWatch watch;
  watch.watchPaint(dialog_.get());
  dialog_->update();
  ASSERT_TRUE(waitUntil([&] { return watch.firstPaintMs() >= 0; }));
  EXPECT_EQ(statusText(), FormatOKString(GetLocalStr(598)).toStdString()) << "a result before the mail program ended";
  child<QPushButton>("btnQuit")->click();
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_TRUE(peerwork::busy()) << "the mail program had ended already";
  const qint64 closed = watch.elapsedMs();
  // The GUI thread's event loop runs while the program is waited for.
  ASSERT_TRUE(waitUntil([] { return !peerwork::busy(); }, tessaly::test::kLongWaitMs));
  std::printf("remote diagnosis mail: longest GUI stall %lld ms, closed after %lld ms, program ended after %lld ms\n",
              static_cast<long long>(watch.longestStallMs()), static_cast<long long>(closed),
              static_cast<long long>(watch.elapsedMs()));
  EXPECT_LT(watch.longestStallMs(), watch.elapsedMs() / 2) << "the GUI thread waited for the mail program";
}

// The quit against the mail program wherever it stands: hanging (it would be
// waited for a minute) it is ended; its run queued behind another call of the
// peers' worker, reached only after the quit's step, it never starts. Either
// way nothing of it outlives the quit, and the service ends within a second
// of the quit's start (the quit, then the worker's end as the application's
// end takes it), widened by the stall the machine imposed meanwhile.
TEST_F(RemoteDiagnoseTest, AQuitEndsWithinASecondWhereverTheMailProgramStands) {
  constexpr int kQuitBoundMs = 1000;
  struct Case {
    const char* name;
    bool queued;
  };
  const Case cases[] = {{"the mail program hanging", false},
                        {"its run queued behind another call of the worker", true}};
  p::installLauncher(p::createLinuxLauncher());
  RemoteDiagnose::defaultTimings().mailFinishWaitMs = 60000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      installMailScript(0);
      root_.writeFile("mailto.sleep", "1");
      QFile::remove(root_.path() + "/mailto.pid");
      std::unique_ptr<tessaly::test::WorkerHold> hold;
      if (c.queued) {
        // The capture runs until the test ends it, behind a call that holds
        // the worker.
        RemoteDiagnose::defaultTimings().captureMs = 60000;
        open();
        fill("A", "B", "m");
        start();
        ASSERT_TRUE(waitUntil([] { return g_nDebugLevel == 7 && !peerwork::busy(); }, tessaly::test::kLongWaitMs));
        QTimer* capture = captureTimer(60000);
        ASSERT_NE(capture, nullptr);
        hold = std::make_unique<tessaly::test::WorkerHold>();
        // The capture's end now: logging off, the logs packed, the mail run
        // asked of the worker, all in one step of the GUI thread.
        capture->start(1);
        ASSERT_TRUE(waitUntil([] { return g_nDebugLevel == 0; }, tessaly::test::kLongWaitMs));
      } else {
        RemoteDiagnose::defaultTimings().captureMs = 50;
        open();
        fill("A", "B", "m");
        start();
        ASSERT_TRUE(waitUntil([&] { return !root_.readFile("mailto.pid").trimmed().isEmpty(); },
                              tessaly::test::kLongWaitMs))
            << "the mail program was not started";
      }
      const QByteArray pid = root_.readFile("mailto.pid").trimmed();
      if (!pid.isEmpty()) {
        ASSERT_TRUE(waitUntil([&] { return QFile::exists("/proc/" + pid); }));
      }

      GUI_SS = new DizuDavidComm;
      qint64 quitMs = 0;
      int boundMs = 0;
      bool workerEnded = false, runOver = false;
      {
        tessaly::test::StallWatch watch;
        QElapsedTimer quit;
        quit.start();
        GUI_SS->DealWithQuit();
        // The call in front ends after the quit's step: the mail run comes
        // next on the worker.
        if (hold) hold->release();
        runOver = waitUntil([] { return !peerwork::busy(); }, tessaly::test::kWaitMs, 1);
        workerEnded = peerwork::shutdown(peerwork::kQuitWaitMs);
        quitMs = quit.elapsed();
        boundMs = watch.boundMs(kQuitBoundMs);
      }
      std::printf("%s: the service ended %lld ms after the quit's start (bound with the machine's stall: %d ms)\n",
                  c.name, static_cast<long long>(quitMs), boundMs);
      EXPECT_TRUE(runOver) << "the mail run still holds the worker";
      EXPECT_TRUE(workerEnded) << "the mail program's call was still waited for";
      const QByteArray ran = root_.readFile("mailto.pid").trimmed();
      if (c.queued) {
        EXPECT_TRUE(ran.isEmpty()) << "the mail program was started after the quit's step";
      }
      if (!ran.isEmpty()) {
        EXPECT_TRUE(waitUntil([&] { return !QFile::exists("/proc/" + ran); }, tessaly::test::kWaitMs))
            << "the mail program outlived the quit";
      }
      EXPECT_LT(quitMs, boundMs) << "the quit came late";

      delete GUI_SS;
      GUI_SS = nullptr;
      dialog_.reset();
      tessaly::test::undoQuitForTheNextTests();
      if (HasFatalFailure() || (!ran.isEmpty() && QFile::exists("/proc/" + ran))) return;
    }
  }
}

TEST_F(RemoteDiagnoseTest, EmptyFieldsNameOnlyTheFirstAndStartNothing) {
  auto recorder = std::make_unique<p::RecordingLauncher>();
  auto* launcher = recorder.get();
  p::installLauncher(std::move(recorder));
  open();
  const struct {
    QString a, b, m;
    int missing;
  } cases[] = {{"", "", "", 984}, {"x", "", "", 985}, {"", "y", "z", 984}, {"x", "y", "", 986}};
  for (const auto& c : cases) {
    fill(c.a, c.b, c.m);
    start();
    EXPECT_EQ(statusText(), FormatErrString(GetLocalStr(c.missing)).toStdString());
    EXPECT_TRUE(child<QPushButton>("btnStart")->isEnabled());
  }
  QApplication::processEvents();
  EXPECT_NE(g_nDebugLevel, 7);
  EXPECT_TRUE(launcher->requests().empty());
  // Limits of the edits.
  fill(QString(101, 'a'), QString(101, 'b'), QString(301, 'c'));
  EXPECT_EQ(child<QLineEdit>("leSubjectPart1")->text().size(), 100);
  EXPECT_EQ(child<QLineEdit>("leSubjectPart2")->text().size(), 100);
  EXPECT_EQ(child<QLineEdit>("leMessage")->text().size(), 300);

  // Return presses no button; Esc closes the dialog and clears the flags.
  child<QLabel>("lbStatus")->clear();
  QTest::keyClick(dialog_.get(), Qt::Key_Return);
  EXPECT_TRUE(status().isEmpty());
  EXPECT_TRUE(child<QPushButton>("btnStart")->isEnabled());
  QTest::keyClick(dialog_.get(), Qt::Key_Escape);
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(g_gui_nWindowOpened, 0);
  EXPECT_EQ(g_gui_nIsOnDiagnose, 0);
}

TEST_F(RemoteDiagnoseTest, ClosedDuringTheCaptureSendsNoMailAndKeepsLevel7) {
  auto recorder = std::make_unique<p::RecordingLauncher>();
  auto* launcher = recorder.get();
  p::installLauncher(std::move(recorder));
  RemoteDiagnose::defaultTimings().captureMs = 300;
  open();
  fill("A", "B", "m");
  start();
  ASSERT_TRUE(waitUntil([] { return g_nDebugLevel == 7; }, 3000));
  dialog_->close();
  EXPECT_EQ(g_gui_nWindowOpened, 0);
  EXPECT_EQ(g_gui_nIsOnDiagnose, 0);
  // Past the capture's end: nothing happened.
  waitUntil([] { return false; }, 800, 50);
  EXPECT_TRUE(launcher->requests().empty());
  EXPECT_EQ(g_nDebugLevel, 7);
  EXPECT_FALSE(QFile::exists(root_.logDir() + "/debug.tar.gz"));
}

// The start stops the board's thread, which takes its end pause and its last
// exchange (half a second and more), and waits for the stopped threads to
// leave the table: the GUI thread goes on meanwhile, then the capture runs
// and the scan finds the board again.
TEST_F(RemoteDiagnoseTest, TheDialogAnswersWhileTheBoardsStop) {
  connectBoard();
  constexpr int kCaptureMs = 60000;
  RemoteDiagnose::defaultTimings().captureMs = kCaptureMs;
  open();
  fill("A", "B", "m");
  tessaly::test::GuiWatch watch;
  watch.watchPaint(dialog_.get(), [] { return g_nDebugLevel != 7; });
  dialog_->update();
  start();
  ASSERT_TRUE(waitUntil([] { return g_nDebugLevel == 7; }, tessaly::test::kLongWaitMs));
  tessaly::test::expectPaintedWhileTheBoardsStopped(watch, watch.elapsedMs(), "remote diagnosis start");
  EXPECT_NE(captureTimer(kCaptureMs), nullptr) << "no capture running";
  EXPECT_FALSE(child<QProgressBar>("progress")->isHidden());
  EXPECT_FALSE(child<QPushButton>("btnStart")->isEnabled());
  EXPECT_EQ(g_gui_nIsSanning.load(), 1);
  EXPECT_EQ(g_nDeviceScanStatus.load(), 1);
  EXPECT_TRUE(waitUntil([] { return tessaly::test::boardStatus(kComNo) == 2; }, tessaly::test::kLongWaitMs))
      << "the scan did not find the board again";
  dialog_->close();
}

// Closed before the boards have stopped: the dialog goes at once; no capture
// begins, but the boards are connected again all the same.
TEST_F(RemoteDiagnoseTest, ClosedWhileTheBoardsStopNoCaptureButTheBoardsComeBack) {
  connectBoard();
  auto recorder = std::make_unique<p::RecordingLauncher>();
  auto* launcher = recorder.get();
  p::installLauncher(std::move(recorder));
  RemoteDiagnose::defaultTimings().captureMs = 300;
  const int level = g_nDebugLevel;
  // The worker is held until the dialog has closed.
  tessaly::test::WorkerHold hold;
  open();
  fill("A", "B", "m");
  start();
  // The start's step has run and handed the stop to the worker.
  ASSERT_TRUE(waitUntil([&] { return !child<QProgressBar>("progress")->isHidden(); }));
  QTest::keyClick(dialog_.get(), Qt::Key_Escape);
  EXPECT_FALSE(dialog_->isVisible());
  hold.release();
  ASSERT_TRUE(peerwork::drain(tessaly::test::kLongWaitMs));
  ASSERT_TRUE(waitUntil([] { return g_gui_nIsSanning.load() == 1; }, tessaly::test::kLongWaitMs));
  EXPECT_EQ(g_nDeviceScanStatus.load(), 1);
  EXPECT_TRUE(waitUntil([] { return tessaly::test::boardStatus(kComNo) == 2; }, tessaly::test::kLongWaitMs))
      << "the boards stayed disconnected";
  EXPECT_EQ(g_nDebugLevel, level);
  EXPECT_EQ(captureTimer(300), nullptr);
  waitUntil([] { return false; }, 600, 50);
  EXPECT_TRUE(launcher->requests().empty());
}

// In every language, with no mail program: the run ends on a line in the
// user's words, Start is enabled again for another try, and Start's status
// line and progress bar moved none of the rows above them, both whole in the
// window.
TEST_F(RemoteDiagnoseTest, AMailNotSentIsToldInTheUsersWordsStartComesBackAndNoRowMoves) {
  p::installLauncher(p::createLinuxLauncher());  // the root holds no mailto
  RemoteDiagnose::defaultTimings().captureMs = 50;
  for (const char* language : tessaly::test::kLanguageCodes) {
    SCOPED_TRACE(language);
    language_.use(language);
    ASSERT_NE(GetLocalStr(920), "0");
    open();
    fill("A", "B", "m");
    QApplication::processEvents();
    QMap<QWidget*, QPoint> rows;
    for (QWidget* w : dialog_->findChildren<QWidget*>()) {
      if (qobject_cast<QLabel*>(w) == nullptr && qobject_cast<QLineEdit*>(w) == nullptr &&
          qobject_cast<QPushButton*>(w) == nullptr) {
        continue;
      }
      if (w->objectName() != "lbStatus") rows.insert(w, w->mapTo(dialog_.get(), QPoint(0, 0)));
    }
    ASSERT_EQ(rows.size(), 8);
    ASSERT_TRUE(captureToEnd());
    for (int i = 0; i < 4; ++i) QApplication::processEvents();
    EXPECT_EQ(status().toStdString(), ("<h3><font color='red'>" + GetLocalStr(920) + "</font></h3>").toStdString());
    EXPECT_TRUE(child<QPushButton>("btnStart")->isEnabled());
    const QRect window(QPoint(0, 0), dialog_->size());
    for (QWidget* shown : {static_cast<QWidget*>(child<QProgressBar>("progress")),
                           static_cast<QWidget*>(child<QLabel>("lbStatus"))}) {
      EXPECT_TRUE(shown->isVisible()) << shown->objectName().toStdString();
      EXPECT_TRUE(window.contains(QRect(shown->mapTo(dialog_.get(), QPoint(0, 0)), shown->size())))
          << shown->objectName().toStdString();
    }
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
      const QPoint now = it.key()->mapTo(dialog_.get(), QPoint(0, 0));
      EXPECT_EQ(now, it.value()) << it.key()->metaObject()->className() << " "
                                 << it.key()->objectName().toStdString() << " moved from y " << it.value().y()
                                 << " to y " << now.y();
    }
    dialog_.reset();
  }
}

}  // namespace
