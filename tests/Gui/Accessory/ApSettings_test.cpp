// The access-point dialog on the offscreen platform, opened through the main
// window's menu entry, against a simulated box on 127.0.0.1 (port chosen by
// the system, AP_SetBoxEndpoint) and a simulated NFC tag module on a pty
// served by the real NFC thread. Mode 1 (external box): the box's values at
// opening, only changed fields sent at set, the tag and apply steps after; a
// box that cannot be reached or does not take the set leaves the record and
// the tag as they were. Mode 2 (local Wi-Fi): the settings file keys, the
// scrambled passwords and the 5 GHz entries back after a reload. The input
// check, every way out and the page buttons are tables. No password reaches a
// log. Timer periods are shortened through SetAP::times(); the protocols'
// windows pass on a clock that runs 50 times faster than real time.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTest>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "Base/AccessoryRecords.h"
#include "Base/DebugLog.h"
#include "Gui/GuiGlobals.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Accessory/ApBox.h"
#include "Com/Accessory/NfcLink.h"
#include "Gui/Accessory/ApSettings.h"
#include "Gui/MainWindow.h"
#include "Gui/DialogKit/PeerWork.h"
#include "GuiWatch.h"
#include "Gui/Widgets/IpLine.h"
#include "Pub/ConnectPool.h"
#include "Settings/Localisation.h"
#include "Settings/Password.h"
#include "Settings/SettingsCodec.h"
#include "Settings/SettingsGroups.h"
#include "sim/ApBoxSim.h"
#include "sim/NfcModuleSim.h"
#include "support/EndingThread.h"
#include "support/GuiTestSupport.h"
#include "support/TempAppRoot.h"
#include "support/TestLanguage.h"
#include "support/Wait.h"

using tessaly::sim::ApBoxSim;
using tessaly::sim::NfcModuleSim;
using tessaly::test::waitUntil;

namespace {

QString okLine(const QString& text) { return "<h2><font color='green'>" + text + "</font></h2>"; }
QString errLine(const QString& text) { return "<h2><font color='red'>" + text + "</font></h2>"; }
QString texts(std::initializer_list<int> ids) {
  QString t;
  for (int id : ids) t += GetLocalStr(id);
  return t;
}

// 50 ms of the runtime clock per real millisecond: the box's 2000 and 3000 ms
// windows and the module's 1 s echo window pass in tens of milliseconds. The
// clock stands still while the tag module or the box holds a request, so a
// peer that is scheduled late never misses its window.
const NfcModuleSim* g_pacingModule = nullptr;
const ApBoxSim* g_pacingBox = nullptr;
int fastClock() {
  using namespace std::chrono;
  static std::mutex mutex;
  static auto last = steady_clock::now();
  static long long fastUs = 0;
  std::lock_guard<std::mutex> lock(mutex);
  const auto now = steady_clock::now();
  const long long us = duration_cast<microseconds>(now - last).count();
  last = now;
  const bool held = (g_pacingModule != nullptr && g_pacingModule->holdsRequest()) ||
                    (g_pacingBox != nullptr && g_pacingBox->holdsRequest());
  if (!held) fastUs += us * 50;
  return 1000000 + static_cast<int>(fastUs / 1000);
}

// The command byte of each frame the module received.
std::vector<int> commandsOf(const std::vector<NfcModuleSim::Bytes>& frames) {
  std::vector<int> out;
  for (const auto& f : frames)
    if (f.size() > 4) out.push_back(f[4]);
  return out;
}

// (request kind, index) of each frame the box received: 2 get, 3 set.
std::vector<std::pair<int, int>> boxRequests(const std::vector<ApBoxSim::Bytes>& frames) {
  std::vector<std::pair<int, int>> out;
  for (const auto& f : frames)
    if (f.size() > 3) out.emplace_back(f[2], f[3]);
  return out;
}

class ApDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tessaly::test::ensureApplication();
    QFile::copy(QString(TESSALY_SOURCE_DIR) + "/Config/lang.dat", root_.configDir() + "/lang.dat");
    root_.writeFile("Config/serverconfig.dat", "[AP]\nshowmenu=1\n");
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
    language_.use("ENG");
    savedTimes_ = SetAP::times();
    SetAP::times().nfcPollMs = 5;
    SetAP::times().progressTickMs = 4;
    g_pacingModule = &module_;
    g_pacingBox = &box_;
    tessaly::setClockForTesting(fastClock);
    savedAP_ = g_stAPParm;
    savedId_ = g_stNFCIDParm;
    savedMode_ = g_nIsAPNFC;
    savedBoards_ = g_cPool.m_nTotalNum.load();
    std::memset(&g_stAPParm, 0, sizeof g_stAPParm);
    std::snprintf(g_stAPParm.ndef, sizeof g_stAPParm.ndef, "%s", "tag-text");
    nCountNum = 0;
    AP_SetBoxEndpoint("127.0.0.1", box_.port());
    box_.setValue(2, "boxnet");
    box_.setValue(3, "boxpass1");
    box_.setValue(4, "boxnet5");
    box_.setValue(5, "boxpass5");
    g_gui_nWindowOpened = 0;
    GUI_SS = new DizuDavidComm;
  }
  void TearDown() override {
    // The box, the module and the globals stay until the exchanges the
    // dialog asked for have ended on the peers' worker.
    EXPECT_TRUE(peerwork::drain(tessaly::test::kLongWaitMs));
    delete GUI_SS->setAP;
    delete GUI_SS;
    GUI_SS = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    stopModule();
    g_com_nSaveToNfc = -1;
    g_gui_nWindowOpened = 0;
    g_stAPParm = savedAP_;
    g_stNFCIDParm = savedId_;
    g_nIsAPNFC = savedMode_;
    g_cPool.m_nTotalNum = savedBoards_;
    AP_SetBoxEndpoint("127.0.0.1", AP_BOX_PORT);
    tessaly::setClockForTesting(nullptr);
    g_pacingModule = nullptr;
    g_pacingBox = nullptr;
    SetAP::times() = savedTimes_;
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", "");
  }
  // The Wi-Fi tag module found and its thread running (a board registered).
  void startModule() {
    ASSERT_TRUE(module_.ok());
    g_stNFCIDParm.nModuleKind = 1;
    std::snprintf(g_stNFCIDParm.szDevPath, sizeof g_stNFCIDParm.szDevPath, "%s", module_.slavePath().c_str());
    g_cPool.m_nTotalNum = 1;
    nfcThread_.start([] { NFCCOM_ProcThread(nullptr); });
  }
  void stopModule() {
    if (!nfcThread_.joinable()) return;
    g_cPool.m_nTotalNum = 0;
    nfcThread_.join();
  }
  SetAP* openFromMenu(int mode) {
    g_nIsAPNFC = mode;
    GUI_SS->SetQicon();
    EXPECT_NE(GUI_SS->setAPAction, nullptr);
    if (GUI_SS->setAPAction == nullptr) return nullptr;
    GUI_SS->setAPAction->trigger();
    return GUI_SS->setAP;
  }
  bool statusBecomes(SetAP* d, const QString& line) {
    return waitUntil([d, line] { return d->ui->labelStatus->text() == line; });
  }
  QString settingsFile() const { return root_.configDir() + "/serverconfig.dat"; }
  QString logs() const {
    FlushDebugFile();
    return QString::fromUtf8(root_.readFile("log/debug_gui.txt") + root_.readFile("log/debug_com.txt"));
  }

  tessaly::test::TempAppRoot root_{8};
  tessaly::test::LanguageScope language_;
  ApSettingsTimes savedTimes_;
  tagAPParam savedAP_{};
  tagNFCIDParam savedId_{};
  int savedMode_ = 0;
  int savedBoards_ = 0;
  // A short-password notice box is answered as a user would.
  tessaly::test::ModalCloser closer_;
  ApBoxSim box_;
  NfcModuleSim module_{NfcModuleSim::kWifiTagKind};
  tessaly::test::EndingThread nfcThread_{"the NFC module's thread"};
};

// Mode 1: the box's values at opening and the tag written with them; a set
// sends only the changed fields, writes AP/ndef alone, takes the entries into
// the record, writes the tag again and applies; the box answers the probe.
TEST_F(ApDialogTest, ExternalBoxFetchSetTagAndApply) {
  ASSERT_NO_FATAL_FAILURE(startModule());
  SetAP* d = openFromMenu(1);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(g_gui_nWindowOpened.load(), 1);
  // The box's values come from the peers' worker; Set waits for them.
  ASSERT_TRUE(waitUntil([d] { return d->ui->setBtn->isEnabled(); }));
  EXPECT_EQ(d->ui->lineEditSSID->text(), "boxnet");
  EXPECT_EQ(d->ui->lineEditPwd->text(), "boxpass1");
  EXPECT_EQ(d->ui->lineEditSSID_5G->text(), "boxnet5");
  EXPECT_EQ(d->ui->apIpEdit->getInfor(), "127.0.0.1");
  EXPECT_EQ(d->ui->ndefEdit->text(), "tag-text");
  EXPECT_EQ(std::string(g_stAPParm.SSID), "boxnet");
  ASSERT_TRUE(statusBecomes(d, okLine(GetLocalStr(969))));
  const std::vector<int> tag{101, 102, 103, 104, 105, 111};
  // The tag is written once, with the fetched values.
  EXPECT_EQ(commandsOf(module_.frames()), tag);
  EXPECT_TRUE(waitUntil([this] { return !box_.clientConnected(); })) << "the fetch left its connection open";

  module_.clearFrames();
  box_.clearFrames();
  d->ui->lineEditSSID->setText("newnet");
  d->ui->lineEditPwd->setText("newpass12");
  d->ui->ndefEdit->setText("hello");
  d->ui->setBtn->click();
  // The tag write and the apply's progress both end on the status line. The
  // progress (50 s as shipped) always outlasts the write; its shortened ticks
  // here are held until the write has ended, so that a module scheduled late
  // does not turn the order round. The box takes the set first.
  ASSERT_TRUE(waitUntil([d] { return d->m_pProgressTimer->isActive(); }));
  d->m_pProgressTimer->stop();
  // The two changed fields, then the apply request (index 1).
  EXPECT_TRUE(waitUntil([this] {
    return boxRequests(box_.frames()) == std::vector<std::pair<int, int>>{{3, 2}, {3, 3}, {3, 1}};
  }));
  EXPECT_EQ(box_.value(2), "newnet");
  EXPECT_EQ(box_.value(3), "newpass12");
  EXPECT_EQ(std::string(g_stAPParm.SSID), "newnet");
  EXPECT_EQ(std::string(g_stAPParm.ndef), "hello");
  QSettings cfg(settingsFile(), QSettings::IniFormat);
  EXPECT_EQ(cfg.value("AP/ndef").toString(), "hello");
  EXPECT_FALSE(cfg.contains("AP/ssid"));
  EXPECT_FALSE(cfg.contains("AP/pwd"));
  EXPECT_TRUE(d->ui->progressBar->isVisible());
  EXPECT_TRUE(waitUntil([this] { return box_.scriptsRun() == 1; }));
  EXPECT_TRUE(waitUntil([this, tag] { return commandsOf(module_.frames()) == tag; }));
  ASSERT_TRUE(statusBecomes(d, okLine(GetLocalStr(969)))) << d->ui->labelStatus->text().toStdString();
  d->m_pProgressTimer->start();
  ASSERT_TRUE(statusBecomes(d, okLine(GetLocalStr(967)))) << d->ui->labelStatus->text().toStdString();
  EXPECT_FALSE(d->ui->progressBar->isVisible());
  EXPECT_EQ(nCountNum, 0);
  EXPECT_TRUE(waitUntil([this] { return !box_.clientConnected(); }));

  const QString all = logs();
  for (const char* secret : {"newpass12", "boxpass1", "boxpass5"}) {
    EXPECT_FALSE(all.contains(secret)) << secret;
    EXPECT_FALSE(all.contains(QString::fromStdString(
        [](const char* s) {
          std::string hex;
          char pair[4];
          for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
            std::snprintf(pair, sizeof pair, "%02X ", *p);
            hex += pair;
          }
          return hex;
        }(secret))))
        << "hex of " << secret;
  }
  d->close();
}

// Mode 1, a box that cannot be reached at opening: the fetch error line and
// empty network name and password edits; nothing is left connected.
TEST_F(ApDialogTest, ExternalBoxUnreachableAtOpening) {
  box_.setMode(ApBoxSim::Mode::Refusing);
  std::snprintf(g_stAPParm.SSID, sizeof g_stAPParm.SSID, "%s", "kept");
  SetAP* d = openFromMenu(1);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(waitUntil([d] { return !d->ui->labelStatus->text().isEmpty(); }));
  // The tag write's failure may already stand below it on a busy machine.
  EXPECT_TRUE(d->ui->labelStatus->text().startsWith(errLine(GetLocalStr(965))))
      << d->ui->labelStatus->text().toStdString();
  EXPECT_TRUE(d->ui->lineEditSSID->text().isEmpty());
  EXPECT_TRUE(d->ui->lineEditPwd->text().isEmpty());
  EXPECT_EQ(std::string(g_stAPParm.SSID), "kept");
  // With no tag module the tag write fails too: its line goes below the
  // box's failure, which stays readable.
  ASSERT_TRUE(waitUntil([d] { return !d->m_pNfcTimer->isActive(); }));
  EXPECT_EQ(d->ui->labelStatus->text(), errLine(GetLocalStr(965)) + errLine(GetLocalStr(970)));
  d->close();
}

// The apply's status line and progress bar appear under the entries: the line
// grows downwards, the window with it, and the entries above stay where the
// user's pointer is, in every language's length.
TEST_F(ApDialogTest, TheApplysStatusLineGrowsDownwards) {
  for (const char* language : {"ENG", "GER", "CHS"}) {
    SCOPED_TRACE(language);
    language_.use(language);
    root_.writeFile("Config/serverconfig.dat", "[AP]\nshowmenu=2\n");
    SetAP* d = openFromMenu(2);
    ASSERT_NE(d, nullptr);
    d->ui->iplineEdit->setInfor("10.0.0.5");
    d->ui->lineEditSSID->setText("home");
    d->ui->lineEditPwd->setText("homepass1");
    ASSERT_TRUE(waitUntil([d] { return !d->m_pNfcTimer->isActive(); }));
    QLabel* status = d->ui->labelStatus;
    status->clear();
    QCoreApplication::processEvents();
    const QPoint ssid = d->ui->lineEditSSID->mapTo(d, QPoint(0, 0));
    const QPoint pwd = d->ui->lineEditPwd->mapTo(d, QPoint(0, 0));
    const int height = d->height();
    d->ui->setBtn->click();
    ASSERT_TRUE(waitUntil([d] { return d->ui->progressBar->isVisible(); }));
    d->m_pProgressTimer->stop();
    ASSERT_TRUE(waitUntil([d, status] {
      // The apply's line, or the tag's that follows it (no module here).
      return !status->text().isEmpty() && !d->m_pNfcTimer->isActive() && status->height() >= status->heightForWidth(status->width()) &&
             d->layout()->geometry().height() == d->height();
    }));
    QCoreApplication::processEvents();
    EXPECT_EQ(d->ui->lineEditSSID->mapTo(d, QPoint(0, 0)), ssid);
    EXPECT_EQ(d->ui->lineEditPwd->mapTo(d, QPoint(0, 0)), pwd);
    EXPECT_GE(d->height(), height);
    EXPECT_LE(status->mapTo(d, QPoint(0, status->height())).y(), d->height()) << "the line is cut";
    const QString shots = qEnvironmentVariable("TESSALY_SCREENSHOTS");
    if (!shots.isEmpty()) d->grab().save(shots + "/access-point-" + language + ".png");
    // Every entry keeps its room, and the line its words.
    for (QWidget* page : {d->ui->page_4, d->ui->page_3, d->ui->page})
      EXPECT_GE(page->width(), page->minimumSizeHint().width()) << page->objectName().toStdString();
    EXPECT_GE(status->width(), status->minimumSizeHint().width());
    d->close();
    delete GUI_SS->setAP;
    GUI_SS->setAP = nullptr;
  }
  language_.use("ENG");
}

// A box that takes the connection and never answers, on the real clock: the
// fetch waits its 3 s window. The dialog is painted before, the GUI thread
// goes on meanwhile, Set waits for the fetch, and Cancel closes at once.
TEST_F(ApDialogTest, TheDialogIsPaintedAndAnswersWhileTheBoxIsSilent) {
  tessaly::setClockForTesting(nullptr);
  box_.setMode(ApBoxSim::Mode::Silent);
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "awaited");
    tessaly::test::GuiWatch watch;
    SetAP* d = openFromMenu(1);
    ASSERT_NE(d, nullptr);
    watch.watchPaint(d, [d] { return !d->ui->setBtn->isEnabled(); });
    EXPECT_FALSE(d->ui->setBtn->isEnabled()) << "Set before the box's values came";
    if (cancel) {
      ASSERT_TRUE(waitUntil([&] { return watch.firstPaintMs() >= 0; }));
      d->ui->pushButtonCancel->click();
      EXPECT_FALSE(d->isVisible());
      EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
      EXPECT_TRUE(peerwork::busy()) << "the box had answered already";
    } else {
      ASSERT_TRUE(waitUntil([d] { return d->ui->setBtn->isEnabled(); }, tessaly::test::kLongWaitMs));
      const qint64 answered = watch.elapsedMs();
      std::printf("access-point dialog: first paint %lld ms, longest GUI stall %lld ms, fetch after %lld ms\n",
                  static_cast<long long>(watch.firstPaintMs()), static_cast<long long>(watch.longestStallMs()),
                  static_cast<long long>(answered));
      EXPECT_TRUE(watch.paintedWhileWaiting()) << "painted only once the box's window had run out";
      EXPECT_LT(watch.longestStallMs(), answered / 2);
      EXPECT_EQ(d->ui->labelStatus->text().left(errLine(GetLocalStr(965)).size()),
                errLine(GetLocalStr(965)));
      d->close();
    }
    ASSERT_TRUE(peerwork::drain(tessaly::test::kLongWaitMs));
    QCoreApplication::processEvents();
    delete GUI_SS->setAP;
  }
}

// Mode 1, a set the box does not take: error line 710 + 546; the record
// keeps the box's values, no tag write, no apply.
TEST_F(ApDialogTest, ASetTheBoxDidNotTakeChangesNothingElse) {
  const ApBoxSim::Mode modes[] = {ApBoxSim::Mode::Refusing, ApBoxSim::Mode::Silent, ApBoxSim::Mode::NoAck};
  ASSERT_NO_FATAL_FAILURE(startModule());
  for (ApBoxSim::Mode mode : modes) {
    SCOPED_TRACE(static_cast<int>(mode));
    box_.setMode(ApBoxSim::Mode::Normal);
    SetAP* d = openFromMenu(1);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(statusBecomes(d, okLine(GetLocalStr(969))));
    QTest::qWait(150);
    const tagAPParam before = g_stAPParm;
    module_.clearFrames();
    box_.setMode(mode);
    d->ui->lineEditSSID->setText("other");
    d->ui->setBtn->click();
    ASSERT_TRUE(waitUntil([d] { return d->ui->setBtn->isEnabled(); }, tessaly::test::kLongWaitMs));
    EXPECT_EQ(d->ui->labelStatus->text(), errLine(GetLocalStr(968)));
    EXPECT_EQ(std::memcmp(&before, &g_stAPParm, sizeof before), 0);
    EXPECT_EQ(box_.value(2), "boxnet");
    EXPECT_EQ(box_.scriptsRun(), 0);
    EXPECT_FALSE(d->ui->progressBar->isVisible());
    QTest::qWait(30);
    EXPECT_TRUE(module_.frames().empty()) << "the tag was written";
    d->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Mode 2: the settings file holds the entries (passwords scrambled), the box
// is not asked, the tag is written; after a settings reload the 5 GHz
// entries are back with the others.
TEST_F(ApDialogTest, LocalWifiStoresTheEntriesAndReadsThemBack) {
  ASSERT_NO_FATAL_FAILURE(startModule());
  root_.writeFile("Config/serverconfig.dat", "[AP]\nshowmenu=2\n");
  SetAP* d = openFromMenu(2);
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->ui->apIpEdit->isVisible());
  EXPECT_FALSE(d->ui->ndefEdit->isVisible());
  d->ui->iplineEdit->setInfor("10.0.0.5");
  d->ui->lineEditSSID->setText("home");
  d->ui->lineEditPwd->setText("homepass1");
  d->ui->lineEditSSID_5G->setText("home5");
  d->ui->lineEditPwd_5G->setText("home5pass");
  d->ui->ndefEdit->clear();
  ASSERT_TRUE(statusBecomes(d, okLine(GetLocalStr(969))));
  QTest::qWait(100);
  module_.clearFrames();
  d->ui->setBtn->click();
  EXPECT_EQ(box_.connections(), 0);
  {
    QSettings cfg(settingsFile(), QSettings::IniFormat);
    tessaly::settings::applyCodec(cfg, tessaly::settings::Codec::System);
    EXPECT_EQ(cfg.value("AP/IP").toString(), "10.0.0.5");
    EXPECT_EQ(cfg.value("AP/ssid").toString(), "home");
    EXPECT_EQ(cfg.value("AP/ssid_5G").toString(), "home5");
    for (const auto& [key, clear] : {std::pair<const char*, const char*>{"AP/pwd", "homepass1"},
                                     std::pair<const char*, const char*>{"AP/pwd_5G", "home5pass"}}) {
      const QString stored = cfg.value(key).toString();
      EXPECT_NE(stored, clear) << key;
      char decoded[kPasswdBufferSize] = {0};
      DecodePasswd(stored.toLatin1().constData(), decoded, sizeof decoded);
      EXPECT_STREQ(decoded, clear) << key;
    }
  }
  EXPECT_TRUE(waitUntil([this] { return commandsOf(module_.frames()) == std::vector<int>{101, 102, 103, 104, 105, 111}; }));
  d->close();

  std::memset(&g_stAPParm, 0, sizeof g_stAPParm);
  QSettings cfg(settingsFile(), QSettings::IniFormat);
  tessaly::settings::applyCodec(cfg, tessaly::settings::Codec::System);
  ReadAPField(cfg);
  EXPECT_EQ(std::string(g_stAPParm.localip), "10.0.0.5");
  EXPECT_EQ(std::string(g_stAPParm.SSID), "home");
  EXPECT_EQ(std::string(g_stAPParm.pwd), "homepass1");
  EXPECT_EQ(std::string(g_stAPParm.SSID_5G), "home5");
  EXPECT_EQ(std::string(g_stAPParm.pwd_5G), "home5pass");
}

struct InputCase {
  const char* name;
  int mode;
  const char* ip;
  QString ssid;
  QString pwd;
  QString pwd5G;
  const char* ndef;
  QString line;  // empty: taken
};

// The input check: the first failing row gives its error line and nothing is
// stored; a password with punctuation passes, one that cannot reach the box
// and the tag as at most 32 bytes is refused.
TEST_F(ApDialogTest, InputCheckTable) {
  const QString euro = QString::fromUtf8("€");
  const InputCase cases[] = {
      {"no address", 2, nullptr, "net", "password", "", "x", errLine(GetLocalStr(971))},
      {"first field 0", 2, "0.1.2.3", "net", "password", "", "x", errLine(GetLocalStr(971))},
      {"no SSID", 2, "10.0.0.5", "", "password", "", "x", errLine(GetLocalStr(972))},
      {"no password", 2, "10.0.0.5", "net", "", "", "x", errLine(GetLocalStr(973))},
      {"7 characters", 2, "10.0.0.5", "net", "pass567", "", "x", errLine(texts({719}))},
      {"8 characters", 2, "10.0.0.5", "n", "pass5678", "", "", QString()},
      {"no NDEF, mode 1", 1, "10.0.0.5", "net", "pass5678", "", "", errLine(GetLocalStr(974))},
      {"punctuation", 2, "10.0.0.5", "net", "pa$s,w0rd!", "5g;pass#", "", QString()},
      {"33 bytes", 2, "10.0.0.5", "net", QString(30, 'a') + euro, "", "", errLine(GetLocalStr(975))},
      {"33 bytes, 5 GHz", 2, "10.0.0.5", "net", "pass5678", euro + QString(30, 'b'), "", errLine(GetLocalStr(975))},
  };
  box_.setMode(ApBoxSim::Mode::Refusing);
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.name);
    root_.writeFile("Config/serverconfig.dat", "[AP]\nshowmenu=2\n");
    SetAP* d = openFromMenu(c.mode);
    ASSERT_NE(d, nullptr);
    // Mode 1: Set waits for the box's values.
    ASSERT_TRUE(waitUntil([d] { return d->ui->setBtn->isEnabled(); }));
    d->ui->iplineEdit->clear();
    if (c.ip != nullptr) d->ui->iplineEdit->setInfor(c.ip);
    d->ui->lineEditSSID->setText(c.ssid);
    d->ui->lineEditPwd->setText(c.pwd);
    d->ui->lineEditPwd_5G->setText(c.pwd5G);
    d->ui->ndefEdit->setText(c.ndef);
    const QByteArray before = root_.readFile("Config/serverconfig.dat");
    d->ui->setBtn->click();
    if (c.line.isEmpty()) {
      EXPECT_NE(root_.readFile("Config/serverconfig.dat"), before);
      EXPECT_EQ(std::string(g_stAPParm.pwd), c.pwd.toStdString());
      EXPECT_EQ(d->ui->labelStatus->text(), okLine(texts({720})));
    } else {
      EXPECT_EQ(d->ui->labelStatus->text(), c.line);
      EXPECT_EQ(root_.readFile("Config/serverconfig.dat"), before);
    }
    d->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

struct WayOut {
  const char* name;
  void (*leave)(SetAP*);
};

// Every way out clears the flag; a request while a tool dialog is open
// builds nothing and does not reach the box.
TEST_F(ApDialogTest, EveryWayOutClearsTheFlagAndAHiddenRequestBuildsNothing) {
  const WayOut cases[] = {
      {"cancel", [](SetAP* d) { d->ui->pushButtonCancel->click(); }},
      {"Escape", [](SetAP* d) { QTest::keyClick(d, Qt::Key_Escape); }},
      {"close button", [](SetAP* d) { d->close(); }},
  };
  for (const WayOut& c : cases) {
    SCOPED_TRACE(c.name);
    SetAP* d = openFromMenu(1);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(g_gui_nWindowOpened.load(), 1);
    // The opening's fetch runs on the peers' worker: counted once it is over.
    ASSERT_TRUE(peerwork::drain(tessaly::test::kLongWaitMs));
    const int connections = box_.connections();
    GUI_SS->DealWithSetAP();
    EXPECT_EQ(GUI_SS->setAP, d);
    ASSERT_TRUE(peerwork::drain(tessaly::test::kLongWaitMs));
    EXPECT_EQ(box_.connections(), connections) << "a hidden request fetched from the box";
    c.leave(d);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Each page button shows its page; Return in a password edit does nothing.
TEST_F(ApDialogTest, PageButtonsShowTheirPages) {
  SetAP* d = openFromMenu(1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->ui->stackedWidget->currentWidget(), d->ui->page_4);
  const std::pair<QPushButton*, QWidget*> rows[] = {{d->ui->pushButton_5G, d->ui->page_3},
                                                    {d->ui->pushButton_ip, d->ui->page},
                                                    {d->ui->pushButton_wifi, d->ui->page_4}};
  for (const auto& [button, page] : rows) {
    button->click();
    EXPECT_EQ(d->ui->stackedWidget->currentWidget(), page) << button->objectName().toStdString();
  }
  // The record's NDEF field keeps 32 characters.
  EXPECT_EQ(d->ui->ndefEdit->maxLength(), 32);
  d->ui->lineEditPwd->setText("longpassword");
  QTest::keyClick(d->ui->lineEditPwd, Qt::Key_Return);
  EXPECT_TRUE(d->isVisible());
  d->close();
}

}  // namespace
