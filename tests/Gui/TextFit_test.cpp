// Every text the service shows fits, in every language of lang.dat: each
// dialog is shown offscreen, in the states that show the most, and every
// visible label (rich text laid out as the label lays it out), push button,
// radio button and check box is measured with its font against the room its
// widget gives it, across and down; no two texts of a window overlap (the
// production page too, with each of its status lines); the boxes and
// progress windows that the About entry and the software update put up are
// walked as they come; the full-screen pages are
// painted at 1024 x 768 into a device that records where each text and
// picture lands, and no text may leave the page or lie under a picture.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QStyleOptionComboBox>
#include <QDialog>
#include <QDir>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QPaintEngine>
#include <QPaintDevice>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSizeGrip>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QTextDocument>
#include <QTextItem>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

#include "Calibration/CalibrationTestSupport.h"
#include "Factory/FactoryTestSupport.h"
#include "Factory/ProductionTestSupport.h"
#include "Base/BoardTraits.h"
#include "Com/Accessory/ApBox.h"
#include "Com/DeviceGlobals.h"
#include "Gui/AboutBox.h"
#include "Gui/Accessory/ApSettings.h"
#include "Gui/Accessory/CapSensitivity.h"
#include "Gui/Accessory/ChannelGraph.h"
#include "Gui/Accessory/DongleSignalTest.h"
#include "Gui/Accessory/IrParamDialog.h"
#include "Gui/Accessory/LanParamDialog.h"
#include "Gui/Accessory/PktLossTestDlg.h"
#include "Gui/Accessory/Projector.h"
#include "Gui/Accessory/WirelessBinding.h"
#include "Gui/Calibration/CalibrationPresets.h"
#include "Gui/Calibration/SetScreen.h"
#include "Gui/Diagnose/RemoteDiagnose.h"
#include "Gui/Factory/ComplexBrdCalibrate.h"
#include "Gui/Factory/FactoryGlobals.h"
#include "Gui/Factory/FactoryPages.h"
#include "Gui/Factory/HotKeyTest.h"
#include "Gui/Factory/HotkeyCalibrate.h"
#include "Gui/Factory/SimulateHotkey.h"
#include "Gui/DialogKit/WindowPlacement.h"
#include "Gui/MainWindow.h"
#include "Gui/Startup/Startup.h"
#include "Gui/Update/TslUpdate.h"
#include "Gui/DialogKit/DialogHelpers.h"
#include "Gui/DialogKit/PeerWork.h"
#include "Gui/Widgets/IpLine.h"
#include "Gui/Widgets/PageText.h"
#include "Gui/Widgets/SlidingNotice.h"
#include "Gui/Widgets/TransientTip.h"
#include "Platform/Launcher.h"
#include "Settings/Localisation.h"
#include "Pub/Output/ScreenGeometry.h"
#include "SettingsDialog/SettingsDialogFixture.h"
#include "TextCuts.h"
#include "sim/ApBoxSim.h"
#include "sim/UpdateServer.h"
#include "support/LangFiles.h"
#include "support/TestLanguage.h"
#include "support/Wait.h"

namespace {

using tessaly::test::cutsNow;
using tessaly::test::describe;
using tessaly::test::Fit;
using tessaly::test::measure;
using tessaly::test::place;
using tessaly::test::Placed;
using tessaly::test::RecordingDevice;
using tessaly::test::RecordingEngine;
using tessaly::test::textWidgets;

// ---- dialogs ----

// The language columns of lang.dat; every walk runs once per column.
const auto& kLanguages = tessaly::test::kLanguageCodes;

std::string languageName(const ::testing::TestParamInfo<const char*>& info) { return info.param; }

// With TESSALY_TEXTFIT_GRABS naming a folder, each state the walk shows is
// kept there as a picture, to be looked at by a reader of the language.
void keepPicture(QWidget* window) {
  const QString folder = qEnvironmentVariable("TESSALY_TEXTFIT_GRABS");
  if (folder.isEmpty()) return;
  static int count = 0;
  const QString name = QString("%1/%2-%3-%4.png")
                           .arg(folder, QString(g_strCurLang), window->metaObject()->className())
                           .arg(++count, 4, 10, QChar('0'));
  window->grab().save(name);
}

// The cut texts of the window as it shows now, its picture kept.
QStringList cutsShown(QWidget* window) {
  keepPicture(window);
  return cutsNow(window);
}

// The cut texts of the window and of every page of its tabs and stacks.
QStringList cutTexts(QWidget* window) {
  QStringList cuts = cutsShown(window);
  for (QTabWidget* tabs : window->findChildren<QTabWidget*>()) {
    for (int i = 0; i < tabs->count(); ++i) {
      tabs->setCurrentIndex(i);
      QCoreApplication::processEvents();
      cuts << cutsShown(window);
    }
  }
  // A window with a tree of pages shows only the pages its tree reaches.
  const QList<QTreeWidget*> trees = window->findChildren<QTreeWidget*>();
  for (QStackedWidget* stack : window->findChildren<QStackedWidget*>()) {
    if (!trees.isEmpty() || qobject_cast<QTabWidget*>(stack->parentWidget()) != nullptr) continue;
    for (int i = 0; i < stack->count(); ++i) {
      stack->setCurrentIndex(i);
      QCoreApplication::processEvents();
      cuts << cutsShown(window);
    }
  }
  // Every page a user reaches from a tree of pages.
  for (QTreeWidget* tree : trees) {
    for (QTreeWidgetItemIterator it(tree); *it != nullptr; ++it) {
      if ((*it)->isHidden() || ((*it)->parent() != nullptr && (*it)->parent()->isHidden())) continue;
      tree->setCurrentItem(*it);
      QCoreApplication::processEvents();
      cuts << cutsShown(window);
    }
  }
  cuts.removeDuplicates();
  return cuts;
}

// What a dialog begins as it opens ends at a moment the machine's load sets:
// an exchange on the peers' worker, the access point's tag write that its
// timer polls. Each may put a line in the window and so move its rows, so a
// dialog is measured once they have ended, never while they may still land.
void waitForItsOpeningWork(QWidget* window) {
  bool answered = false;
  peerwork::afterPending([&answered] { answered = true; });
  auto* ap = qobject_cast<SetAP*>(window);
  EXPECT_TRUE(tessaly::test::waitUntil([&] { return answered && (ap == nullptr || !ap->m_pNfcTimer->isActive()); }))
      << "the work the dialog began as it opened did not end";
  // The last of it may have asked for a new layout.
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

// The fixture's board in registry slot 0, a board whose calibration the
// service keeps (its row has every button), in the language of the run.
class DialogTextFitTest : public tessaly::test::SettingsDialogTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    SettingsDialogTest::SetUp();
    language_.use(GetParam());
    g_nMainScreenX = 1024;
    g_nMainScreenY = 768;
    g_nScreenCount = 1;
    tagConnectInfo board{};
    board.comNo = 601;
    board.boardType = BOARD_CCD;
    board.needSaveAndSet = 1;
    snprintf(board.SN, sizeof board.SN, "%s", "3175-SN12345");
    tagFreqInfo freq{};
    ASSERT_EQ(g_cPool.AddToPool(board, tagHotKeyInfo{}, freq), 0);
    memcpy(savedPresets_, g_stBoardCalInfo, sizeof savedPresets_);
    savedNfc_ = g_stNFCIDParm;
    savedAp_ = g_stAPParm;
    savedBoxAddress_ = AP_BoxAddress();
    savedBoxPort_ = AP_BoxPort();
    // The access point's tag write ends at its first poll, not a second on.
    savedApTimes_ = SetAP::times();
    SetAP::times().nfcPollMs = 5;
    tuioHide_ = g_gui_nTuioHide;
    socketWithApp_ = g_nUseSocketWithAPP;
    showMtMenu_ = g_nShowMTMenu;
    mtOk_ = g_nIsMTOK;
  }
  void TearDown() override {
    while (g_cPool.GetSeq(601) >= 0) g_cPool.RemoveFromPool(601);
    memcpy(g_stBoardCalInfo, savedPresets_, sizeof savedPresets_);
    g_stNFCIDParm = savedNfc_;
    g_stAPParm = savedAp_;
    AP_SetBoxEndpoint(savedBoxAddress_, savedBoxPort_);
    SetAP::times() = savedApTimes_;
    g_nIsAPNFC = 0;
    SettingsDialogTest::TearDown();
  }

  // Every state a case may change, as the fixture left it.
  void plainState() {
    g_cPool.m_stConnectInfo[0].boardType = BOARD_CCD;
    g_cPool.m_stConnectInfo[0].nTouchParam = 0;
    g_nManufacture = 1;
    g_nIsAPNFC = 0;
    g_stNFCIDParm.nModuleKind = 0;
    memset(g_stBoardCalInfo, 0, sizeof g_stBoardCalInfo);
    g_gui_nTuioHide = tuioHide_;
    g_nUseSocketWithAPP = socketWithApp_;
    g_nShowMTMenu = showMtMenu_;
    g_nIsMTOK = mtOk_;
  }

  // The window with every group of its pages shown, the multi-touch group's
  // status line among them.
  static void showEveryGroup() {
    SettingsDialogTest::showEveryGroup();
    g_nIsMTOK = 0;
  }

  tagBoardCalInfo savedPresets_[8];
  tagNFCIDParam savedNfc_{};
  tagAPParam savedAp_{};
  QString savedBoxAddress_;
  int savedBoxPort_ = 0;
  ApSettingsTimes savedApTimes_;
  int tuioHide_ = 0, socketWithApp_ = 0, showMtMenu_ = 0, mtOk_ = 0;
};

INSTANTIATE_TEST_SUITE_P(EveryLanguage, DialogTextFitTest, ::testing::ValuesIn(kLanguages), languageName);

// Eight calibration presets kept under names as long as a name may be.
void keepEightPresets() {
  for (int k = 0; k < 8; ++k) {
    g_stBoardCalInfo[k].used = 1;
    snprintf(g_stBoardCalInfo[k].SN, sizeof g_stBoardCalInfo[k].SN, "Room %d, serial IR board WWWWWW", k + 1);
  }
}

// The settings window with every group of its pages shown, on a 1024 x 768
// screen. A window manager puts a title bar and borders around it, so the
// window itself may take at most 1024 - 2 x 8 px across and 768 - 40 - 8 px
// down (borders of up to 8 px, a title bar of up to 40 px). Its size is fixed
// at what its layout asks, so nothing of it lies past that size.
constexpr int kScreenWidth = 1024, kScreenHeight = 768;
constexpr int kFrameBorder = 8, kTitleBar = 40;

TEST_P(DialogTextFitTest, TheSettingsWindowWithEveryGroupFitsA1024By768Screen) {
  showEveryGroup();
  std::unique_ptr<SetConfigDetail> window(new SetConfigDetail(nullptr));
  window->show();
  QCoreApplication::processEvents();
  const QSize bound(kScreenWidth - 2 * kFrameBorder, kScreenHeight - kTitleBar - kFrameBorder);
  // What sets the width, should it not fit: the tree and each group shown.
  QStringList widths{QString("window %1 x %2").arg(window->width()).arg(window->height()),
                     QString("tree %1").arg(window->findChild<QTreeWidget*>("treeWidget")->width())};
  for (QGroupBox* box : window->findChildren<QGroupBox*>()) {
    if (box->isVisibleTo(window.get())) widths << QString("%1 %2").arg(box->title()).arg(box->minimumWidth());
  }
  const std::string figures = widths.join(", ").toStdString();
  EXPECT_LE(window->width(), bound.width()) << figures;
  EXPECT_LE(window->height(), bound.height()) << figures;
  // Open at the size its texts ask: no page scrolls across.
  EXPECT_EQ(window->maximumSize(), window->size()) << figures;
  for (QScrollArea* area : window->findChildren<QScrollArea*>()) {
    if (area->isVisible()) {
      EXPECT_FALSE(area->horizontalScrollBar()->isVisible()) << figures;
    }
  }
  plainState();
}

// The screens and their calibration as the first start shows them with the
// fixture's board attached (its row with the presets' buttons), on the
// offscreen desktop's 800 x 600 screen: kept inside the screen, the dialog
// shows every row whole, nothing scrolls across.
TEST_P(DialogTextFitTest, TheScreensDialogWithABoardFitsAn800By600Screen) {
  const std::unique_ptr<QObject> follower(InstallWindowsFollowScreens(*qApp));
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_LE(screen.width(), 800);
  g_nScreenCount = 2;
  g_nSubScreenX = 1024;
  g_nSubScreenY = 768;
  std::unique_ptr<SetScreen> dialog(new SetScreen(nullptr));
  ASSERT_EQ(dialog->OnInitDialog(), 1);
  dialog->show();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_LE(dialog->frameGeometry().width(), screen.width());
  for (QScrollArea* area : dialog->findChildren<QScrollArea*>()) {
    EXPECT_FALSE(area->horizontalScrollBar()->isVisible())
        << "the rows scroll across: " << area->widget()->minimumSizeHint().width() << " px in "
        << area->viewport()->width() << [&] {
             QString widths;
             for (QWidget* w : area->widget()->findChildren<QWidget*>())
               if (w->isVisible()) widths += QString(" %1:%2@%3,%4").arg(w->metaObject()->className()).arg(w->minimumSizeHint().width()).arg(w->x()).arg(w->y());
             return widths.toStdString();
           }();
  }
  const QStringList cuts = cutTexts(dialog.get());
  EXPECT_TRUE(cuts.isEmpty()) << cuts.join("\n").toStdString();
  dialog->hide();
  plainState();
}

struct DialogCase {
  const char* name;
  std::function<QWidget*()> make;
};

TEST_P(DialogTextFitTest, EveryTextOfEveryDialogFitsItsWidget) {
  tessaly::sim::ApBoxSim box;
  box.setValue(2, "classroom-network-5");
  box.setValue(3, "password1");
  const DialogCase cases[] = {
      {"screen assignment",
       [] {
         auto* d = new SetScreen(nullptr);
         g_nScreenCount = 2;
         g_nSubScreenX = 1024;
         g_nSubScreenY = 768;
         d->OnInitDialog();
         return d;
       }},
      {"apply a calibration preset", [] { return new SetCalDlg(); }},
      {"save a calibration preset", [] { return new SaveCalDlg(); }},
      {"apply a calibration preset of a serial IR board, eight kept",
       [] {
         g_cPool.m_stConnectInfo[0].boardType = BOARD_IR;
         keepEightPresets();
         return new SetCalDlg();
       }},
      {"save a calibration preset of a serial IR board, eight kept",
       [] {
         g_cPool.m_stConnectInfo[0].boardType = BOARD_IR;
         keepEightPresets();
         return new SaveCalDlg();
       }},
      {"hotkey simulation", [] { return new SimulateHotkey(nullptr); }},
      {"settings window", [] { return new SetConfigDetail(nullptr); }},
      {"settings window, every group shown (IR multi-touch board with sleep parameters)",
       [] {
         showEveryGroup();
         return new SetConfigDetail(nullptr);
       }},
      {"wireless binding", [] { return new SetWirelessDlg(); }},
      {"dongle signal test", [] { return new DongleSignalTest(nullptr); }},
      {"packet loss test", [] { return new PktLossTestDlg(); }},
      {"IR parameters", [] { return new SetIRParam(); }},
      {"projector", [] { return new SetProjector(nullptr); }},
      {"access point, off", [] { return new SetAP(nullptr); }},
      {"access point, from the box",
       [&box] {
         g_nIsAPNFC = 1;
         AP_SetBoxEndpoint("127.0.0.1", box.port());
         return new SetAP(nullptr);
       }},
      {"access point, from the settings file",
       [] {
         g_nIsAPNFC = 2;
         return new SetAP(nullptr);
       }},
      {"LAN board, by IP address",
       [] {
         g_stLANParm.enableLan = 1;
         return new SetLanParam();
       }},
      {"LAN board, by MAC address",
       [] {
         g_stLANParm.enableLan = 2;
         return new SetLanParam();
       }},
      {"capacitive sensitivity", [] { return new SetCapSensitivity(nullptr); }},
      {"capacitive sensitivity, capacitive board in mode 1",
       [] {
         g_cPool.m_stConnectInfo[0].boardType = BOARD_CAP;
         g_cPool.m_stConnectInfo[0].nTouchParam = 1;
         return new SetCapSensitivity(nullptr);
       }},
      {"remote diagnosis", [] { return new RemoteDiagnose(nullptr); }},
  };
  for (const DialogCase& c : cases) {
    SCOPED_TRACE(c.name);
    plainState();
    std::unique_ptr<QWidget> window(c.make());
    window->show();
    QCoreApplication::processEvents();
    waitForItsOpeningWork(window.get());
    const QStringList cuts = cutTexts(window.get());
    EXPECT_TRUE(cuts.isEmpty()) << c.name << ":\n  " << cuts.join("\n  ").toStdString();
    // A window of fixed size offers no grip to resize it.
    if (window->minimumSize() == window->maximumSize()) {
      for (QSizeGrip* grip : window->findChildren<QSizeGrip*>())
        EXPECT_FALSE(grip->isVisible()) << c.name << ": a size grip on a window of fixed size";
    }
    window->hide();
  }
  plainState();
}

// Each status line a dialog can show, measured where the dialog shows it: the
// laid-out text may be neither wider nor taller than its label, the label
// stays inside the window, every other text of the window still fits, and
// the rows above the line stay where they were (a line grows downward). The
// texts are those each dialog passes to FormatOKString/FormatErrString (and
// the diagnosis its mail results).
struct StatusCase {
  const char* name;
  std::function<QWidget*()> make;
  const char* label;
  std::vector<QString> texts;
};

QString statusLineCut(QLabel* label, QWidget* window) {
  QTextDocument document;
  document.setDefaultFont(label->font());
  document.setDocumentMargin(0);
  document.setHtml(label->text());
  const int width = label->contentsRect().width() - 2 * label->margin();
  // A label that does not wrap lays its text out on one line.
  if (label->wordWrap()) document.setTextWidth(width);
  const int wide = static_cast<int>(std::ceil(document.idealWidth()));
  const int tall = label->heightForWidth(label->width());
  const Placed where = place(window, label, label->text());
  const QRect& placed = where.rect;
  QString cut;
  if (wide > width) cut += QString(" needs %1 px wide, has %2;").arg(wide).arg(width);
  if (tall > label->height()) cut += QString(" needs %1 px high, has %2;").arg(tall).arg(label->height());
  if (!where.bounds.contains(placed)) {
    cut += QString(" lies at (%1, %2) %3 x %4, outside the %5 x %6 it may show in;")
               .arg(placed.x())
               .arg(placed.y())
               .arg(placed.width())
               .arg(placed.height())
               .arg(where.bounds.width())
               .arg(where.bounds.height());
  }
  return cut;
}

// Where each text above the status line lies, in window coordinates.
QMap<QWidget*, QPoint> rowsAbove(QLabel* label, QWidget* window) {
  QMap<QWidget*, QPoint> out;
  const int top = label->mapTo(window, QPoint(0, 0)).y();
  for (const Placed& p : textWidgets(window)) {
    const QPoint at = p.widget->mapTo(window, QPoint(0, 0));
    if (p.widget != label && at.y() + p.widget->height() <= top) out.insert(p.widget, at);
  }
  return out;
}

std::vector<QString> ok(std::initializer_list<QString> texts) {
  std::vector<QString> out;
  for (const QString& t : texts) out.push_back(FormatOKString(t));
  return out;
}

std::vector<QString> err(std::initializer_list<QString> texts) {
  std::vector<QString> out;
  for (const QString& t : texts) out.push_back(FormatErrString(t));
  return out;
}

std::vector<QString> operator+(std::vector<QString> a, const std::vector<QString>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<QString> mailResults() {
  std::vector<QString> out{FormatOKString(GetLocalStr(598))};
  for (int result = tessaly::platform::kRunNotEnded; result <= 40; ++result) {
    for (int packed : {LOGPACK_OK, LOGPACK_NO_ARCHIVE}) out.push_back(MailResultStatus(result, packed));
  }
  // Why the logs went without their package, with the names it gives.
  const QString folder = "/run/user/1000/tessaly-logs-0123456789abcdef0123456789abcdef";
  const QString log = "/opt/Tessaly/log/debug_";
  out.push_back(MailResultStatus(0, LOGPACK_OK, LogPackFailure::LogNotRead, log + "gui.txt"));
  out.push_back(MailResultStatus(0, LOGPACK_NO_ARCHIVE, LogPackFailure::LogNotRead,
                                 log + "pub.txt, " + log + "com.txt, " + log + "gui.txt"));
  out.push_back(MailResultStatus(0, LOGPACK_NO_ARCHIVE, LogPackFailure::NotWritten, folder));
  out.push_back(MailResultStatus(0, LOGPACK_NO_ARCHIVE, LogPackFailure::DiskFull, folder));
  return out;
}

TEST_P(DialogTextFitTest, EveryStatusLineFitsItsLabelWithEveryText) {
  auto L = [](int id) { return GetLocalStr(id); };
  const StatusCase cases[] = {
      {"apply a calibration preset", [] { return new SetCalDlg(); }, "m_pStatusLabel",
       err({L(502), L(800)}) + ok({L(479)})},
      {"save a calibration preset", [] { return new SaveCalDlg(); }, "m_pStatusLabel",
       err({L(504), L(800)}) + ok({L(498)})},
      {"hotkey simulation", [] { return new SimulateHotkey(nullptr); }, "lbStatus", ok({L(488)}) + err({L(823)})},
      {"settings window, sleep parameters",
       [] {
         g_cPool.m_stConnectInfo[0].boardType = BOARD_IR_MULTI;
         return new SetConfigDetail(nullptr);
       },
       "statusLabel",
       err({L(962), L(963), L(964), L(961)}) + ok({L(736), L(960)})},
      {"settings window, multi-touch",
       [] {
         showEveryGroup();
         return new SetConfigDetail(nullptr);
       },
       "mtStatusLabel", err({L(745)})},
      {"wireless binding", [] { return new SetWirelessDlg(); }, "m_pStatusLabel",
       ok({L(525), L(521), L(123)}) + err({L(124)})},
      {"dongle signal test", [] { return new DongleSignalTest(nullptr); }, "m_pStatusLabel", err({L(976)})},
      {"packet loss test", [] { return new PktLossTestDlg(); }, "m_pLblResult", err({L(544)})},
      {"IR parameters", [] { return new SetIRParam(); }, "m_pStatusLabel", ok({L(513)}) + err({L(514)})},
      {"projector", [] { return new SetProjector(nullptr); }, "statusLabel",
       err({L(759), L(506)}) + ok({L(498), L(758)})},
      {"access point", [] { return new SetAP(nullptr); }, "labelStatus",
       err({L(965), L(971), L(972), L(973), L(719), L(974), L(975), L(968), L(970)}) +
           ok({L(966), L(720), L(967), L(969)})},
      {"LAN board, by IP address",
       [] {
         g_stLANParm.enableLan = 1;
         return new SetLanParam();
       },
       "m_pStatusLabel", err({L(509), L(511), L(574)}) + ok({L(572), L(498)})},
      {"LAN board, by MAC address",
       [] {
         g_stLANParm.enableLan = 2;
         return new SetLanParam();
       },
       "m_pStatusLabel", err({L(538), L(539), L(575)}) + ok({L(573), L(498)})},
      {"capacitive sensitivity", [] { return new SetCapSensitivity(nullptr); }, "statusLabel",
       ok({L(728), L(729), L(977), L(979), L(981)}) + err({L(978), L(980), L(982)})},
      {"remote diagnosis", [] { return new RemoteDiagnose(nullptr); }, "lbStatus",
       err({L(984), L(985), L(986)}) + mailResults()},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    plainState();
    std::unique_ptr<QWidget> window(c.make());
    window->show();
    QCoreApplication::processEvents();
    waitForItsOpeningWork(window.get());
    auto* label = window->findChild<QLabel*>(c.label);
    ASSERT_NE(label, nullptr) << c.name;
    // A status line on a page of a tree shows once its page is chosen.
    for (QTreeWidget* tree : window->findChildren<QTreeWidget*>()) {
      for (QTreeWidgetItemIterator it(tree); *it != nullptr && !label->isVisible(); ++it) {
        tree->setCurrentItem(*it);
        QCoreApplication::processEvents();
      }
    }
    EXPECT_TRUE(label->isVisible()) << c.name;
    if (!label->isVisible()) continue;
    // A window that grew to its pages settles in a few layout passes.
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    const QMap<QWidget*, QPoint> above = rowsAbove(label, window.get());
    for (const QString& text : c.texts) {
      label->setText(text);
      // The new layout travels up from the label's bar to its window.
      for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
      const QString cut = statusLineCut(label, window.get());
      EXPECT_TRUE(cut.isEmpty()) << c.name << " \"" << text.toStdString() << "\":" << cut.toStdString();
      const QStringList others = cutsNow(window.get());
      EXPECT_TRUE(others.isEmpty()) << c.name << " with \"" << text.toStdString() << "\":\n  "
                                    << others.join("\n  ").toStdString();
      QStringList moved;
      for (auto it = above.cbegin(); it != above.cend(); ++it) {
        const QPoint now = it.key()->mapTo(window.get(), QPoint(0, 0));
        if (now != it.value()) {
          Fit fit;
          measure(it.key(), fit);
          moved << describe(it.key(), fit.text) + QString(" moved from (%1, %2) to (%3, %4)")
                                                       .arg(it.value().x())
                                                       .arg(it.value().y())
                                                       .arg(now.x())
                                                       .arg(now.y());
        }
      }
      EXPECT_TRUE(moved.isEmpty()) << c.name << " with \"" << text.toStdString() << "\":\n  "
                                   << moved.join("\n  ").toStdString();
    }
    window->hide();
  }
  plainState();
}

// The dongle's channel graph paints its scale, channel numbers and legend
// around its bar picture: every text, numbers too, stays on the graph and
// clear of the picture.
TEST_P(DialogTextFitTest, TheSignalGraphsTextsStayClearOfItsBars) {
  WirelessImgWidget graph(nullptr);
  RecordingDevice device(graph.size());
  graph.render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
  ASSERT_EQ(device.engine.pictures.size(), 1u);
  ASSERT_GE(device.engine.texts.size(), 16u + 6u + 3u);
  const QRect area(QPoint(0, 0), graph.size());
  for (const RecordingEngine::Text& t : device.engine.texts) {
    EXPECT_TRUE(area.contains(t.rect)) << "\"" << t.text.toStdString() << "\" leaves the graph";
    EXPECT_FALSE(t.rect.intersects(device.engine.pictures[0])) << "\"" << t.text.toStdString() << "\" lies under the bars";
  }
}

// Walks each window that comes on screen while a sequence runs, modal boxes
// in their own loops included, once per text it shows; then answers a box as
// a user going on would: Yes where it asks, else OK.
class WindowWalker : public QObject {
 public:
  WindowWalker() {
    // Only what the sequence brings up: a window already shown is not its.
    for (QWidget* window : QApplication::topLevelWidgets())
      if (window->isVisible()) shownBefore_ << window;
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, [this] {
      for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || shownBefore_.contains(window)) continue;
        auto* box = qobject_cast<QMessageBox*>(window);
        auto* progress = qobject_cast<QProgressDialog*>(window);
        const QString name = window->windowTitle() + (box != nullptr ? " / " + box->text() : QString()) +
                             (progress != nullptr ? " / " + progress->labelText() : QString());
        if (walked.contains(name)) continue;
        walked << name;
        for (const QString& cut : cutTexts(window)) cuts << name + ": " + cut;
        if (box == nullptr) continue;
        QAbstractButton* button = box->button(QMessageBox::Yes);
        if (button == nullptr) button = box->button(QMessageBox::Ok);
        if (button != nullptr) {
          button->click();
        } else {
          box->done(0);
        }
      }
    });
    timer_.start();
  }
  QStringList walked;
  QStringList cuts;

 private:
  QList<QPointer<QWidget>> shownBefore_;
  QTimer timer_;
};

// The About box with the fixture's board connected, and without a board (the
// text kept in about.dat or the default).
TEST_P(DialogTextFitTest, TheAboutBoxsTextFitsItsBox) {
  QMessageBox box;
  QMessageBox* const saved = g_gui_aboutMsgBox;
  g_gui_aboutMsgBox = &box;
  for (const bool boards : {true, false}) {
    SCOPED_TRACE(boards ? "a board connected" : "no board");
    if (!boards) g_cPool.RemoveFromPool(601);
    WindowWalker walker;
    ShowAboutBox(nullptr);
    EXPECT_EQ(walker.walked.size(), 1) << walker.walked.join("\n").toStdString();
    EXPECT_TRUE(walker.cuts.isEmpty()) << walker.cuts.join("\n").toStdString();
  }
  g_gui_aboutMsgBox = saved;
}

// The lines of a word-wrapped label, laid out at its width as it lays them
// out, that run wider than the label: a word longer than the room runs over
// its edge, which the height measured does not show.
QStringList linesWiderThan(QLabel* label) {
  QStringList wide;
  const int room = label->contentsRect().width() - 2 * label->margin();
  QTextLayout layout(label->text(), label->font());
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(room);
    if (line.naturalTextWidth() > room)
      wide << QString("\"%1\" is %2 px wide in %3 px")
                  .arg(label->text().mid(line.textStart(), line.textLength()))
                  .arg(line.naturalTextWidth())
                  .arg(room);
  }
  layout.endLayout();
  return wide;
}

// The lines of a word-wrapped label, laid out at its width as it lays them
// out, that end with the slash a path begins with: the path's first folder
// went to the next line without it.
QStringList pathsBrokenAtTheirStart(QLabel* label) {
  QStringList broken;
  const QString text = label->text();
  QTextLayout layout(text, label->font());
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(label->contentsRect().width() - 2 * label->margin());
    const int end = line.textStart() + line.textLength();
    int last = end - 1;
    while (last >= line.textStart() && text[last].isSpace()) --last;
    if (last < line.textStart() || last + 1 >= text.size() || text[last] != '/') continue;
    if (last == 0 || text[last - 1].isSpace() || QString("(\"'").contains(text[last - 1]))
      broken << QString("\"%1\" ends with a path's leading slash").arg(text.mid(line.textStart(), line.textLength()));
  }
  layout.endLayout();
  return broken;
}

// What a user reads of a text: the joiners that keep a path's start
// together are not shown.
QString visible(QString text) { return text.remove(QChar(0x2060)); }

// The warning box of text, shown as the start shows it and answered: the
// text whole, no line wider than its label, no path broken right after its
// leading slash, the box on a 1024 x 768 screen.
void expectWarningBoxWhole(const QString& text) {
  QStringList shown;
  QStringList faults;
  QTimer answer;
  answer.setInterval(10);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    shown << visible(box->text());
    faults << cutTexts(box);
    for (QLabel* label : box->findChildren<QLabel*>()) {
      if (label->isVisible() && label->wordWrap()) faults << linesWiderThan(label) << pathsBrokenAtTheirStart(label);
    }
    if (box->frameGeometry().width() > 1024 || box->frameGeometry().height() > 768)
      faults << QString("the box is %1 x %2").arg(box->frameGeometry().width()).arg(box->frameGeometry().height());
    box->done(0);
  });
  answer.start();
  WarningMsgBox(text);
  ASSERT_EQ(shown, QStringList{text});
  EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
}

// The start's one notice of the language file, in each of its forms, with
// the names of a working folder in the user's home: every text whole, no
// line wider than its label, and the box on a 1024 x 768 screen.
TEST_P(DialogTextFitTest, TheLanguageFileNoticeFitsItsBox) {
  const QString file = "/home/teacher/.config/Tessaly/Config/lang.dat";
  const QString kept = file + ".unreadable-20250101-120000";
  for (LanguageFileNoticeKind kind : {LanguageFileNoticeKind::SetAside, LanguageFileNoticeKind::PutInPlace,
                                      LanguageFileNoticeKind::Unreadable, LanguageFileNoticeKind::Incomplete}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const QString text = LanguageFileNoticeText(kind, file, kept);
    EXPECT_TRUE(text.contains(file)) << text.toStdString();
    EXPECT_EQ(text.contains(kept), kind == LanguageFileNoticeKind::SetAside) << text.toStdString();
    expectWarningBoxWhole(text);
  }
}

// The start's boxes about the settings (a file set aside, settings lost,
// a copy named, a copy taken in place of an unreadable or missing file, a
// file of the user's with another name that holds no settings, the shipped
// folder's file set aside beside a working folder's in use, a working
// folder refused),
// with the names of a working folder in the user's home: every text whole,
// each name in it, no line wider than its label, the box on a 1024 x 768
// screen.
TEST_P(DialogTextFitTest, TheSettingsBoxesFitTheirTexts) {
  const QString unreadable = "/home/teacher/.config/Tessaly/Config/serverconfig.dat.unreadable-20250101-120000";
  const QString copy = "/home/teacher/.local/state/tessaly-serverconfig.dat.not-saved-20250101-120000";
  const QString settings = "/home/teacher/.config/Tessaly/Config/serverconfig.dat";
  std::vector<std::pair<QString, QStringList>> boxes = {
      {GetLocalStr(881) + unreadable, {unreadable}},
      {GetLocalStr(882), {}},
      {GetLocalStr(1040).arg(copy), {copy}},
      {GetLocalStr(1041).arg(unreadable, copy), {unreadable, copy}},
      {GetLocalStr(1042).arg(copy), {copy}},
      {GetLocalStr(1077).arg(settings), {settings}},
      {GetLocalStr(1110).arg("/opt/tessaly/Config/serverconfig.dat.unreadable-20250101-120000", settings),
       {"/opt/tessaly/Config/serverconfig.dat.unreadable-20250101-120000", settings}},
  };
  // The start's box about a configuration folder that cannot be written,
  // in each of its forms, with a folder in the temporary folder.
  const QString folder = "/tmp/tessaly-config/Config";
  const QString kept = "/home/teacher/serverconfig.dat.not-saved";
  for (int id : {1100, 1101, 1106, 1107}) boxes.push_back({GetLocalStr(id).arg(folder, kept), {folder, kept}});
  for (int id : {1108, 1109}) boxes.push_back({GetLocalStr(id).arg(folder, unreadable, kept), {folder, unreadable, kept}});
  // A refused working folder: the folder, the shipped folder the run uses
  // and the copy the quit keeps.
  const QString refused = "/srv/classroom/share/tessaly-settings";
  const QString shipped = "/opt/tessaly/Config";
  for (int id : {1130, 1132}) boxes.push_back({GetLocalStr(id).arg(refused, shipped, kept), {refused, shipped, kept}});
  for (int id : {1131, 1133}) boxes.push_back({GetLocalStr(id).arg(refused, shipped), {refused, shipped}});
  // The changes of a run on the shipped folder's settings put over the
  // working folder's file: the keys (as many as the box names) and the copy.
  const QString changes =
      "LANGUAGE/Langtype, PSPARAM/threshold, COMMON/enableMT, MT/enableMT, AUTO1/px0, AUTO1/py0, AUTO1/px1, AUTO1/py1, "
      "CONNECTION/port, LAN/serverip, SCANSET/interval, TUIO/enable, ...";
  boxes.push_back({GetLocalStr(1134).arg(changes, kept), {kept}});
  for (const auto& [text, names] : boxes) {
    SCOPED_TRACE(text.toStdString());
    for (const QString& name : names) EXPECT_EQ(text.count(name), 1);
    EXPECT_FALSE(text.contains('%'));
    expectWarningBoxWhole(text);
  }
}

// The update as a user sees it, against an update server on 127.0.0.1 that
// offers a newer version: the question, then the package's progress window
// (the package stalls, so the window stays up to be walked).
TEST_P(DialogTextFitTest, TheUpdatesWindowsFitTheirTexts) {
  using tessaly::sim::UpdateServerAnswer;
  tessaly::sim::UpdateServer server;
  ASSERT_TRUE(server.start());
  root_.writeFile("Config/ClientUpdate.xml",
                  QString("<AutoUpdater><Updater><Version>3.15.06.30</Version><UpdateConfigUrl>%1</UpdateConfigUrl>"
                          "<LastUpdateTime>x</LastUpdateTime></Updater><MacOs><OsVersion>Linux</OsVersion></MacOs>"
                          "</AutoUpdater>")
                      .arg(server.baseUrl())
                      .toUtf8());
  server.setAnswer("/UpdateConfig.xml",
                   tessaly::sim::httpAnswer(
                       200, QString("<?xml version=\"1.0\"?><AutoUpdater><Linux><Version>9.15.06.30</Version><url>%1/pkgs</url>"
                                    "<name>Tessaly.tar.gz</name><md5>00</md5></Linux></AutoUpdater>")
                                .arg(server.baseUrl())
                                .toUtf8()));
  UpdateServerAnswer stalled;
  stalled.body = QByteArray(4096, 'x');
  stalled.bodyBytesSent = 100;
  stalled.holdOpen = true;
  server.setAnswer("/pkgs/Tessaly.tar.gz", stalled);

  WindowWalker walker;
  QPointer<TslUpdate> update = new TslUpdate(nullptr);
  ASSERT_TRUE(tessaly::test::waitUntil([&] { return server.requests().contains("/pkgs/Tessaly.tar.gz"); }, 20000, 10))
      << server.requests().join(", ").toStdString() << "; windows: " << walker.walked.join(", ").toStdString();
  ASSERT_FALSE(update.isNull());
  // Shown by the progress of a transfer that goes on; this one stands still.
  auto* progress = update->findChild<QProgressDialog*>();
  ASSERT_NE(progress, nullptr);
  progress->show();
  ASSERT_TRUE(tessaly::test::waitUntil([&] { return walker.walked.size() >= 2; }, 5000, 10));
  delete update.data();
  EXPECT_TRUE(walker.cuts.isEmpty()) << walker.cuts.join("\n").toStdString();
  g_gui_nWindowOpened = 0;
}

// ---- pages ----

// The texts of one painting of the page that leave it or lie under one of
// its pictures.
QStringList misplacedTexts(QWidget* page) {
  RecordingDevice device(page->size());
  page->render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
  const QRect screen(QPoint(0, 0), page->size());
  QStringList out;
  for (const RecordingEngine::Text& t : device.engine.texts) {
    if (!screen.contains(t.rect)) {
      out << QString("\"%1\" at (%2, %3) %4 wide leaves the %5 x %6 page")
                 .arg(t.text)
                 .arg(t.rect.x())
                 .arg(t.rect.y())
                 .arg(t.rect.width())
                 .arg(screen.width())
                 .arg(screen.height());
    }
    // A notice (words, not a target's number or coordinates) is never
    // covered by a picture.
    if (!t.text.contains(QRegularExpression("[A-Za-z]"))) continue;
    for (const QRect& picture : device.engine.pictures) {
      if (picture.intersects(t.rect)) out << QString("\"%1\" lies under a picture").arg(t.text);
    }
  }
  out.removeDuplicates();
  return out;
}

class PageTextFitTest : public caltest::CalibrationFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    CalibrationFixture::SetUp();
    language_.use(GetParam());
    g_nMainScreenX = 1024;
    g_nMainScreenY = 768;
  }
};

// Every step of every sequence of a board with all three hotkey bars (the
// instruction, the step notices and the bar notices with their pictures).
INSTANTIATE_TEST_SUITE_P(EveryLanguage, PageTextFitTest, ::testing::ValuesIn(kLanguages), languageName);

TEST_P(PageTextFitTest, TheCalibrationPagesTextsStayOnA1024By768Screen) {
  const int seq = addBoard(101, 0, caltest::Bars{1, 1, 1, 1, 1});
  ASSERT_GE(seq, 0);
  for (const int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    gui_seqNo = seq;
    g_nFakeCalibrate = mode;
    auto* page = new Calibrate(nullptr);
    pages_.push_back(page);
    page->setWindowFlags(Qt::FramelessWindowHint);
    page->resize(1024, 768);
    page->OnInitDialog();
    for (int step = 0; step <= 28; ++step) {
      page->m_nPaintCount = step;
      for (int flash : {0, 10}) {
        page->m_nFlashCount = flash;
        const QStringList misplaced = misplacedTexts(page);
        EXPECT_TRUE(misplaced.isEmpty()) << "mode " << mode << " step " << step << ":\n  "
                                         << misplaced.join("\n  ").toStdString();
      }
    }
  }
}

// The hotkey test page paints into a picture of the desktop's size (the
// offscreen desktop's 800 x 600, smaller than the 1024 x 768 above). Painted
// once in the language and once with texts that leave no ink (every text a
// zero-width space), the two pictures differ where the texts' ink lies; none
// of it may reach the picture's right or bottom edge, past which a text would
// run off the screen.
class TestPageTextFitTest : public factorytest::FactoryFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    FactoryFixture::SetUp();
    language_.use(GetParam());
    ASSERT_TRUE(bare_.isValid());
    QFile lang(bare_.path() + "/lang.dat");
    ASSERT_TRUE(lang.open(QIODevice::WriteOnly));
    lang.write(tessaly::test::langWithEveryText(tessaly::test::shippedLang(), "\xe2\x80\x8b"));
  }
  QTemporaryDir bare_;
};

INSTANTIATE_TEST_SUITE_P(EveryLanguage, TestPageTextFitTest, ::testing::ValuesIn(kLanguages), languageName);

TEST_P(TestPageTextFitTest, TheHotkeyTestPagesTextsStayOnTheScreen) {
  // A calibrated board with all three bars; a pen on a key, its rows shown.
  const int seq = addScreenBoard(301, 0, caltest::Bars{1, 1, 4, 3, 5});
  calibrate(seq);
  gui_seqNo = seq;
  const QByteArray languageFolder = g_szConfigPath;
  auto paint = [&](const QByteArray& folder) {
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", folder.constData());
    HotKeyTest page(nullptr);
    page.resize(g_nMainScreenX, g_nMainScreenY);
    page.drawBackDropImage();
    tagTestPointInfo point{};
    point.penID = 1;
    point.penType = 1;
    point.pixX = 157;
    point.pixY = 123;
    point.inHotkey = 1;
    page.drawAdjustPointImage(301, 0, point);
    tagTestButtonInfo key{};
    page.drawRightImage(key);
    page.drawPenSpeed();
    return page.image().copy();
  };
  const QImage shown = paint(languageFolder);
  const QImage bare = paint(bare_.path().toLocal8Bit());
  snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", languageFolder.constData());
  ASSERT_EQ(shown.size(), QSize(g_nMainScreenX, g_nMainScreenY));
  ASSERT_EQ(bare.size(), shown.size());
  ASSERT_NE(shown, bare) << "no text was painted";
  QStringList reached;
  for (int y = 0; y < shown.height(); ++y) {
    const int x = shown.width() - 1;
    if (shown.pixel(x, y) != bare.pixel(x, y)) reached << QString("right edge at y %1").arg(y);
  }
  for (int x = 0; x < shown.width(); ++x) {
    const int y = shown.height() - 1;
    if (shown.pixel(x, y) != bare.pixel(x, y)) reached << QString("bottom edge at x %1").arg(x);
  }
  EXPECT_TRUE(reached.isEmpty()) << reached.size() << " edge pixels carry text ink, first: "
                                 << reached.mid(0, 5).join(", ").toStdString();
  g_cPool.RemoveFromPool(301);
}

// The hotkey test page of a board that is not calibrated, in every language,
// on the heads of projectors and of a monitor, with and without the hotkey
// bars, once it shows all it can: the red warning, the screen and board rows,
// the bars' captions, the way out, ten pens' rows, a pen lift and a key
// press. Every text shows whole (on more lines where it must, never cut or
// elided) in type no smaller than the page's smallest, inside the page and
// clear of every other text.
struct TestPageHead {
  const char* name;
  int width, height;
};
const TestPageHead kTestPageHeads[] = {{"1024x768", 1024, 768}, {"1280x800", 1280, 800}, {"1920x1080", 1920, 1080}};

class UncalibratedTestPageFitTest : public factorytest::FactoryFixture,
                                    public ::testing::WithParamInterface<std::tuple<const char*, TestPageHead>> {};

INSTANTIATE_TEST_SUITE_P(
    EveryLanguageAndHead, UncalibratedTestPageFitTest,
    ::testing::Combine(::testing::ValuesIn(kLanguages), ::testing::ValuesIn(kTestPageHeads)),
    [](const ::testing::TestParamInfo<std::tuple<const char*, TestPageHead>>& info) {
      return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

QString withoutBlanks(QString text) { return text.remove(QRegularExpression("\\s")); }

QString describeText(const HotKeyTest::Painted& p) {
  return QString("%1 \"%2\" (%3,%4 %5x%6, %7 pt)")
      .arg(p.what, QString(p.text).replace('\n', " / "))
      .arg(p.box.x())
      .arg(p.box.y())
      .arg(p.box.width())
      .arg(p.box.height())
      .arg(p.points);
}

TEST_P(UncalibratedTestPageFitTest, EveryTextShowsWholeInReadableTypeOnThePage) {
  const auto [language, head] = GetParam();
  language_.use(language);
  g_nMainScreenX = head.width;
  g_nMainScreenY = head.height;
  constexpr int kComNo = 301;
  for (const bool bars : {true, false}) {
    SCOPED_TRACE(bars ? "with bars" : "without bars");
    gui_seqNo = addScreenBoard(kComNo, 0, bars ? caltest::Bars{1, 1, 4, 4, 5} : caltest::Bars{});
    gui_comNo = kComNo;
    HotKeyTest page(nullptr);
    page.resize(head.width, head.height);
    page.drawBackDropImage();
    factorytest::writeEveryRow(page, kComNo);

    QList<HotKeyTest::Painted> texts;
    for (const HotKeyTest::Painted& p : page.painted()) {
      if (!p.text.isEmpty()) texts << p;
    }
    texts << page.rowTexts();
    const auto warning = std::find_if(texts.begin(), texts.end(), [](const auto& p) { return p.what == "not calibrated"; });
    ASSERT_NE(warning, texts.end()) << "no warning on the page of a board not calibrated";
    EXPECT_EQ(withoutBlanks(warning->text).toStdString(), withoutBlanks(GetLocalStr(160)).toStdString());
    // The warning, the screen, board and way-out rows, the captions; the
    // status, ten data rows, the pen lift and (with the bars) the hotkey row.
    EXPECT_EQ(texts.size(), bars ? 20 : 16);
    const QRect inside(0, 0, head.width, head.height);
    QStringList faults;
    for (int i = 0; i < texts.size(); ++i) {
      const HotKeyTest::Painted& a = texts[i];
      if (a.points < kLeastPagePoints) faults << describeText(a) + " in type below the page's smallest";
      if (!a.whole || a.text.contains(QChar(0x2026))) faults << describeText(a) + " cut short";
      if (!inside.contains(a.box)) faults << describeText(a) + " leaves the page";
      for (int j = i + 1; j < texts.size(); ++j) {
        if (a.box.intersects(texts[j].box)) faults << describeText(a) + " overlaps " + describeText(texts[j]);
      }
    }
    EXPECT_TRUE(faults.isEmpty()) << "\n  " << faults.join("\n  ").toStdString();
    if (const char* dir = std::getenv("TESSALY_SCREENSHOT_DIR")) {
      page.image().save(QDir(dir).filePath(QString("uncalibrated-%1-%2-%3.png")
                                               .arg(language, head.name, bars ? "bars" : "nobars")));
    }
    g_cPool.RemoveFromPool(kComNo);
  }
}

// The production page in each language, in the states that show the most:
// the write page and the read-back page with an IR board detected (subtypes,
// key counts, the serial-number check box), the read-back's lines, and every
// status line the page can show.
class ProductionPageTextFitTest : public prodtest::ProductionFixture,
                                  public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    prodtest::ProductionFixture::SetUp();
    language_.use(GetParam());
    prodtest::Entry ir;
    ir.type = 0, ir.subtype = "IR-WWWWWWWW", ir.serial = "ABCD1234EFGHIJKLMN", ir.expressKey = 3, ir.left = 3;
    ir.right = 12, ir.bottom = 10;
    writeBoardInfo({ir});
    writeKeyboard("[1]\nexpresskey=3\n0=1B\n");
    plug(0);
  }
};

INSTANTIATE_TEST_SUITE_P(EveryLanguage, ProductionPageTextFitTest, ::testing::ValuesIn(kLanguages), languageName);

TEST_P(ProductionPageTextFitTest, EveryTextOfTheProductionPageFitsItsWidget) {
  QStringList statusLines;
  for (int id : {461, 465, 466, 470, 471, 472, 474}) statusLines << FormatOKString(GetLocalStr(id));
  for (int id : {464, 468, 473, 480, 490}) statusLines << FormatErrString(GetLocalStr(id));
  statusLines << GetLocalStr(463) + QString::number(14) << FormatErrString("ERR_HID_PENTRAY");
  for (const bool reading : {false, true}) {
    SCOPED_TRACE(reading ? "read-back page" : "write page");
    g_nCanReadFlash = reading ? 1 : 0;
    BurnBoardInfo* page = openPage();
    detectAndChoose(1);
    if (reading) {
      page->DealWithRead();
      ASSERT_TRUE(finishBoardSteps());
    } else {
      ASSERT_TRUE(page->m_pNeedSNCheck->isVisible());
    }
    QCoreApplication::processEvents();
    QStringList cuts = cutTexts(page);
    for (const QString& line : statusLines) {
      page->m_pStatusLabel->setTextFormat(Qt::AutoText);
      page->m_pStatusLabel->setText(line);
      // The line's fit asks for layouts that ask for more: a few passes.
      for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
      cuts << cutsNow(page);
    }
    cuts.removeDuplicates();
    EXPECT_TRUE(cuts.isEmpty()) << "\n  " << cuts.join("\n  ").toStdString();
    page->close();
    delete page;
    page_ = nullptr;
  }
}

// The factory calibration pages at 1024 x 768 in each language: the hotkey
// bars' page of a board with keys on every bar (the frame boards' wording and
// the others'), at each of its steps, and the composite board's page, each
// with its quit, finish and (composite) lost-board notices.
class FactoryPageTextFitTest : public factorytest::FactoryFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    FactoryFixture::SetUp();
    language_.use(GetParam());
    g_nMainScreenX = 1024;
    g_nMainScreenY = 768;
    GUI_SS = new DizuDavidComm;
  }
  void TearDown() override {
    for (QWidget* page : pages_) delete page;
    delete GUI_SS;
    GUI_SS = nullptr;
    s_nEmNum = s_nIrNum = 0;
    FactoryFixture::TearDown();
  }
  template <typename Page>
  Page* opened(Page* page) {
    page->m_pFlashTimer->stop();
    page->hide();  // painted only into the recording device
    page->resize(1024, 768);
    pages_.push_back(page);
    return page;
  }
  std::vector<QWidget*> pages_;
};

INSTANTIATE_TEST_SUITE_P(EveryLanguage, FactoryPageTextFitTest, ::testing::ValuesIn(kLanguages), languageName);

// Each step of the page, then its quit notice and its finish notice.
template <typename Page>
void expectTextsStayOnThePage(Page* page, int lastStep) {
  auto check = [page](const std::string& state) {
    const QStringList misplaced = misplacedTexts(page);
    EXPECT_TRUE(misplaced.isEmpty()) << state << ":\n  " << misplaced.join("\n  ").toStdString();
  };
  for (int step = 0; step <= lastStep; ++step) {
    page->m_nPaintCount = step;
    check("step " + std::to_string(step));
  }
  page->m_nQuitFlag = 1;
  check("quitting");
  page->m_nQuitFlag = 0;
  page->m_nFinished = 1;
  check("finished");
}

TEST_P(FactoryPageTextFitTest, TheFactoryCalibrationPagesTextsStayOnA1024By768Screen) {
  constexpr int kComNo = 601;
  for (const int boardType : {BOARD_IR, BOARD_EM}) {
    SCOPED_TRACE(boardType);
    gui_seqNo = addScreenBoard(kComNo, boardType);
    factorytest::setHotkeyBars(3, 3, 3, boardType);
    Pub_EndCalibrate(kComNo);
    expectTextsStayOnThePage(opened(OpenHotkeyCalibratePage()), 6);
    g_cPool.RemoveFromPool(kComNo);
  }
  SCOPED_TRACE("composite board");
  gui_seqNo = addScreenBoard(kComNo, BOARD_NEW_EMIR);
  g_stBoardInfo.boardtype = BOARD_NEW_EMIR;
  Pub_EndCalibrate(kComNo);
  ComplexBrdCalibrate* composite = opened(OpenComplexBrdCalibratePage());
  composite->m_nBoardConnectStatus = 0;  // its lost-board notice too
  expectTextsStayOnThePage(composite, 4);
  g_cPool.RemoveFromPool(kComNo);
}

}  // namespace
