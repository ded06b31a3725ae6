#include "Gui/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QDesktopWidget>
#include <QDialog>
#include <QIcon>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <utility>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Gui/GuiGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "Com/DeviceGlobals.h"
#include "Com/Hid/DeviceRequests.h"
#include "Com/Transport/TSLWireless.h"
#include "Gui/Accessory/IrParamDialog.h"
#include "Gui/Accessory/LanParamDialog.h"
#include "Gui/Accessory/PktLossTestDlg.h"
#include "Gui/AboutBox.h"
#include "Gui/Accessory/ApSettings.h"
#include "Gui/Accessory/CapSensitivity.h"
#include "Gui/Accessory/Projector.h"
#include "Gui/Accessory/WirelessBinding.h"
#include "Gui/Calibration/Calibrate.h"
#include "Gui/Calibration/SetScreen.h"
#include "Gui/Diagnose/RemoteDiagnose.h"
#include "Com/AppControl.h"
#include "Gui/Factory/Diagnose.h"
#include "Gui/DialogKit/DialogPhase.h"
#include "Gui/Factory/FactoryPageBasics.h"
#include "Gui/Factory/HotKeyTest.h"
#include "Gui/Factory/SimulateHotkey.h"
#include "Gui/Startup/Startup.h"
#include "Gui/SettingsDialog/SetConfigDetail.h"
#include "Gui/Update/TslUpdate.h"
#include "Platform/Application.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/ScreenGeometry.h"
#include "Pub/Pipeline/PipelineState.h"
#include "Pub/Pipeline/PointDispatch.h"
#include "Settings/Localisation.h"

// The compiled-in pictures live in the static library: pull them in.
static void initMainWindowResources() { Q_INIT_RESOURCE(resources); }

int g_nIsDoublePen = 1;

void LogDroppedRequest(const char* function, const char* waitingFor) {
  LogToDebugFile(DBG_GUI, function, 3, "%s is not available in this build; request dropped", waitingFor);
}

namespace {

const char* const kErrorImages[] = {":/images/Tolq_Error.png", ":/images/OstrabelBoardDisconnect.png",
                                    ":/images/OstrabelBoard_ZeltaDisCnt.png", ":/images/iconerror.png"};

QString trayImageFor(bool connected) {
  if (!connected) {
    if (g_nManufacture == 17) return kErrorImages[0];
    if (g_nManufacture == 22) return kErrorImages[1];
    if (g_nManufacture == 23) return kErrorImages[2];
    return kErrorImages[3];
  }
  if (g_nEnableTouch == 1) {
    if (g_nManufacture == 17) return ":/images/Tolq_OK.png";
    if (g_nManufacture == 22) return ":/images/OstrabelBoard.png";
    if (g_nManufacture == 23) return ":/images/OstrabelBoard_ZeltaCnt.png";
    return ":/images/iconok.png";
  }
  if (g_nManufacture == 17) return ":/images/Tolq_Disable.png";
  return ":/images/disable.png";
}

bool dongleFound() {
  int port = 0;
  int node = -1;
  return g_cWireless.IfDongleExist(port, node) == 1;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent, Qt::WindowFlags()) {
  initMainWindowResources();
  // Shown minimised at 0 x 0 and still never seen: without a window manager
  // a minimised window would be mapped like any other, take the clicks meant
  // for the desktop and show stale pixels. Qt keeps it shown without a
  // window on screen.
  setAttribute(Qt::WA_DontShowOnScreen);
  if (g_nManufacture == 10 && g_nSupportOEMSoftware == 1) {
    LogToDebugFile(DBG_GUI, "MainWindow", 6, "setWindowTitle to Orvenna ");
    setWindowTitle("Orvenna");
  } else {
    LogToDebugFile(DBG_GUI, "MainWindow", 6, "setWindowTitle to TSL-Marrowin");
    setWindowTitle("TSL-Marrowin");
  }
  LogToDebugFile(DBG_GUI, "MainWindow", 6, "After setWindowTitle, MainWindowTile == %s",
                 windowTitle().toLocal8Bit().constData());

  trayIcon = new QSystemTrayIcon(this);
  trayIconMenu = new QMenu(QApplication::desktop());
  SetQiconErr();
  // The settings action of the first build is the one the start-up wiring
  // drives; keep it through every rebuild.
  firstSetconfigAction_ = setconfigAction;

  startShowNodeTimer = new QTimer();
  startShowNodeTimer->setSingleShot(true);
  connect(startShowNodeTimer, &QTimer::timeout, this, &MainWindow::StartShowNode);
  disconnectTimer = new QTimer();
  disconnectTimer->setSingleShot(true);
  connect(disconnectTimer, &QTimer::timeout, this, &MainWindow::DealWithDisconnect);

  desktop = QApplication::desktop();
  connect(desktop, SIGNAL(screenCountChanged(int)), this, SLOT(RefreshScreenInfo(int)));
  // A resolution switch (the service's own through XRandR, or the desktop's
  // display settings) or a new primary screen keeps the count: the boards'
  // rectangles follow each screen's geometry and the primary screen too.
  connect(qApp, &QGuiApplication::primaryScreenChanged, this, [this] { RefreshScreenInfo(0); });
  connect(qApp, &QGuiApplication::screenAdded, this, &MainWindow::watchScreen);
  for (QScreen* screen : QGuiApplication::screens()) watchScreen(screen);
}

void MainWindow::watchScreen(QScreen* screen) {
  connect(screen, &QScreen::geometryChanged, this, [this] { RefreshScreenInfo(0); });
}

MainWindow::~MainWindow() {
  delete trayIcon;
  delete trayIconMenu;
  for (QAction* action : currentActions()) delete action;
  delete startShowNodeTimer;
  delete disconnectTimer;
}

QList<QAction*> MainWindow::currentActions() const {
  QList<QAction*> list = {setScreenAction,      hotKeyTestAction,     aboutAction,       quitAction,
                          checkUpdateAction,    burnBoardInfoAction,  simulateHotkeyAction, penModeAction,
                          irParamAction,        wirelessAction,       pktLossTestAction, remoteDiagnoseAction,
                          touchSupportAction,   setconfigAction,      leftCalibrateAction, rightCalibrateAction,
                          setAPAction,          setProjectorAction,   capSenAction,      noDriverCalibrateAction,
                          mtOptionsAction,      lanParamAction};
  list.removeAll(nullptr);
  return list;
}

void MainWindow::SetQicon() { rebuild(true); }

void MainWindow::SetQiconErr() { rebuild(false); }

void MainWindow::rebuild(bool connected) {
  // A menu open under the user's pointer is never taken away: a board that
  // connects or leaves meanwhile would delete it, and the entry the user is
  // choosing with it. The form last asked for is built once it closes.
  if (trayIconMenu != nullptr && trayIconMenu->isVisible()) {
    formAfterMenuCloses_ = connected;
    return;
  }
  formAfterMenuCloses_.reset();
  if (trayIcon != nullptr) {
    trayIcon->hide();
    delete trayIcon;
    delete trayIconMenu;
    trayIcon = new QSystemTrayIcon(this);
    trayIconMenu = new QMenu(QApplication::desktop());
  }
  if (connected && g_nEnableTouch == 1) {
    LogToDebugFile(DBG_GUI, "SetQicon", 6, "  supportotherbrd:%d, boardtype:%d", g_stOtherBoardInfo.supportotherbrd,
                   g_stOtherBoardInfo.otherboardtype);
  }
  trayImage_ = trayImageFor(connected);
  setWindowIcon(QIcon(":/images/iconok.png"));
  trayIcon->setIcon(QIcon(trayImage_));
  trayIcon->setToolTip(connected ? GetLocalStr(139) : GetLocalStr(171));

  // Queued: the menu hides before it triggers the chosen entry, whose
  // action must outlive that.
  connect(trayIconMenu, &QMenu::aboutToHide, this, [this] {
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (formAfterMenuCloses_) rebuild(*formAfterMenuCloses_);
        },
        Qt::QueuedConnection);
  });
  trayIconMenu->clear();
  CreateActions();
  if (connected) {
    CreateTrayIcon();
  } else {
    CreateTrayIconErr();
  }
  if (!QSystemTrayIcon::isSystemTrayAvailable() && !trayMissingLogged_) {
    // Without a tray (a bare X server, the offscreen platform) the service
    // still runs; only the icon has nowhere to appear.
    trayMissingLogged_ = true;
    LogToDebugFile(DBG_GUI, connected ? "SetQicon" : "SetQiconErr", 3,
                   "no system tray available: the tray icon and its menu cannot be shown");
  }
  trayIcon->show();
  connect(trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::IconActivated);
}

QAction* MainWindow::newAction(const QString& text, const char* name, void (MainWindow::*slot)()) {
  auto* action = new QAction(text, this);
  action->setObjectName(name);
  connect(action, &QAction::triggered, this, slot);
  return action;
}

void MainWindow::CreateActions() {
  // The actions of the previous build go, except the first build's settings
  // action that the start-up wiring drives. deleteLater: the rebuild may run
  // inside one of their triggered() emissions.
  for (QAction* old : currentActions()) {
    if (old != firstSetconfigAction_) old->deleteLater();
  }
  setScreenAction = newAction(GetLocalStr(130), "setScreenAction", &MainWindow::SetScreenDialog);
  hotKeyTestAction = newAction(GetLocalStr(134), "hotKeyTestAction", &MainWindow::HotKeytest);
  aboutAction = newAction(GetLocalStr(136), "aboutAction", &MainWindow::About);
  quitAction = newAction(GetLocalStr(10), "quitAction", &MainWindow::DealWithQuit);
  checkUpdateAction = newAction(GetLocalStr(299), "checkUpdateAction", &MainWindow::CheckUpdate);
  burnBoardInfoAction = newAction(GetLocalStr(450), "burnBoardInfoAction", &MainWindow::BurnBoardInfoDialog);
  simulateHotkeyAction = newAction(GetLocalStr(487), "simulateHotkeyAction", &MainWindow::SimulateHotkeyDialog);
  penModeAction = newAction(g_nIsDoublePen == 2 ? GetLocalStr(212) : GetLocalStr(211), "penModeAction",
                            &MainWindow::DealWithDoubleSinglePen);
  irParamAction = newAction(GetLocalStr(505), "irParamAction", &MainWindow::SetIRParamDialog);
  wirelessAction = newAction(GetLocalStr(515), "wirelessAction", &MainWindow::SetWirelessDialog);
  pktLossTestAction = newAction(GetLocalStr(540), "pktLossTestAction", &MainWindow::PktLossTestDialog);
  remoteDiagnoseAction = newAction(GetLocalStr(593), "remoteDiagnoseAction", &MainWindow::RemoteDiagnoseDialog);
  touchSupportAction = newAction(g_nEnableTouch == 1 ? GetLocalStr(604) : GetLocalStr(603), "touchSupportAction",
                                 &MainWindow::DealWithTouchSupport);
  setconfigAction = newAction(GetLocalStr(650), "setconfigAction", &MainWindow::SetConfigDialog);
  leftCalibrateAction = newAction(GetLocalStr(664), "leftCalibrateAction", &MainWindow::DealWithLeftCalibrate);
  rightCalibrateAction = newAction(GetLocalStr(665), "rightCalibrateAction", &MainWindow::DealWithRightCalibrate);
  setAPAction = newAction(GetLocalStr(710), "setAPAction", &MainWindow::DealWithSetAP);
  setProjectorAction = newAction(GetLocalStr(757), "setProjectorAction", &MainWindow::DealWithSetProjector);
  capSenAction = newAction(GetLocalStr(724), "capSenAction", &MainWindow::DealWithCapSen);
  noDriverCalibrateAction =
      newAction(GetLocalStr(756), "noDriverCalibrateAction", &MainWindow::DealWithNoDriverCalibrate);
  // Any value but 0 and 1 keeps the text of the last setting.
  QString mtText;
  if (g_nEnableMT == 1) mtText = GetLocalStr(501);
  if (g_nEnableMT == 0) mtText = GetLocalStr(500);
  mtOptionsAction = newAction(mtText, "mtOptionsAction", &MainWindow::DealWithMTOptions);
  lanParamAction = newAction(GetLocalStr(507), "lanParamAction", &MainWindow::SetLanParamDialog);
}

void MainWindow::CreateTrayIcon() {
  auto add = [this](QAction* action, bool separatorBefore) {
    if (separatorBefore) trayIconMenu->addSeparator();
    trayIconMenu->addAction(action);
  };
  if (g_nDualMode == 3) {
    add(leftCalibrateAction, false);
    add(rightCalibrateAction, true);
  } else {
    add(setScreenAction, false);
  }
  if (g_nShowAutoCaliMenu == 1) add(noDriverCalibrateAction, false);
  if (g_nTestFuncFlag == 1) add(hotKeyTestAction, true);
  if (g_gui_nCanSimulateHotkey == 1) add(simulateHotkeyAction, true);

  // A registry that changes under the lookup is logged; the menu is still
  // built whole, so that Quit is always there.
  const int total = g_cPool.m_nTotalNum;
  for (int i = 0; i < total; i++) {
    if (g_cPool.GetValidSeq(i) == -1) {
      LogToDebugFile(DBG_GUI, "CreateTrayIcon", 3, "GetValidSeq failed, return -1");
      break;
    }
  }

  const bool dongle = dongleFound();
  if (dongle) add(wirelessAction, true);
  if (dongle && g_nTestFuncFlag == 1) add(pktLossTestAction, true);
  if (g_nManufacture != 17 && g_gui_nRemoteDiagnoseFlag == 1) add(remoteDiagnoseAction, true);
  if (g_nManufacture != 17 && g_gui_nConfigFlag == 1) add(setconfigAction, true);
  if (g_nIsAPNFC == 1 || g_nIsAPNFC == 2) add(setAPAction, true);
  if (Board_HasCapSensitivity(g_cPool.m_stConnectInfo[0].boardType) && g_nCapSenStatus == 1) add(capSenAction, true);
  if (g_stNFCIDParm.nModuleKind == 2 && g_gui_nShowSetProjectorMenu == 1) add(setProjectorAction, true);
  add(aboutAction, true);
  add(quitAction, false);
  trayIcon->setContextMenu(trayIconMenu);
}

void MainWindow::CreateTrayIconErr() {
  auto add = [this](QAction* action, bool separatorBefore) {
    if (separatorBefore) trayIconMenu->addSeparator();
    trayIconMenu->addAction(action);
  };
  if (g_nCanWriteFlash == 1) {
    add(burnBoardInfoAction, false);
    trayIconMenu->addSeparator();
  }
  const bool dongle = dongleFound();
  if (dongle) add(wirelessAction, true);
  if (dongle && g_nTestFuncFlag == 1) add(pktLossTestAction, true);
  if (g_nManufacture != 17 && g_gui_nRemoteDiagnoseFlag == 1) add(remoteDiagnoseAction, true);
  if (g_nManufacture != 17 && g_gui_nConfigFlag == 1) add(setconfigAction, true);
  if (g_nIsAPNFC == 1 || g_nIsAPNFC == 2) add(setAPAction, true);
  if (Board_HasCapSensitivity(g_cPool.m_stConnectInfo[0].boardType) && g_nCapSenStatus == 1) add(capSenAction, true);
  add(aboutAction, true);
  add(quitAction, false);
  trayIcon->setContextMenu(trayIconMenu);
}

void MainWindow::IconActivated(QSystemTrayIcon::ActivationReason reason) {
  if (reason != QSystemTrayIcon::DoubleClick && reason != QSystemTrayIcon::Trigger &&
      reason != QSystemTrayIcon::MiddleClick) {
    return;
  }
  menuWidth = trayIconMenu->width();
  menuHeight = trayIconMenu->height();
  trayIconMenu->setGeometry(trayIcon->geometry());
  const int x = trayIconMenu->x();
  const int y = trayIconMenu->y();
  int targetX = x + 20;
  int targetY = y + 20;
  if (x > g_nMainScreenX - menuWidth - 20) targetX = x - menuWidth - 10;
  if (y > g_nMainScreenY - menuHeight - 20) targetY = y - menuHeight - 10;
  trayIconMenu->move(targetX, targetY);
  trayIconMenu->resize(menuWidth, menuHeight);
}

void MainWindow::RefreshScreenInfo(int) { Pub_FreshScreenInfo(); }

void Gui_UpdateMenu() {
  const int total = g_cPool.m_nTotalNum;
  LogToDebugFile(DBG_GUI, "Gui_UpdateMenu", 6, "  m_nTotalNum:%d, supportotherbrd:%d, otherboardtype:%d", total,
                 g_stOtherBoardInfo.supportotherbrd, g_stOtherBoardInfo.otherboardtype);
  if (GUI_SS == nullptr) return;
  if (total <= 0) {
    GUI_SS->SetQiconErr();
  } else {
    GUI_SS->SetQicon();
  }
}

// ---- tool dialogs ----

namespace {

// Makes the dialog, stores it in its member of the window and returns it;
// null for a deferred step, which shows nothing new.
using ToolDialogOpener = QWidget* (*)(DizuDavidComm& window);

// A new dialog of type D, made with args, in the window's member for it; the
// dialog of an earlier request, closed by now, goes, and the member forgets
// a dialog that is gone.
template <typename D, typename Owner, typename... Args>
D* makeInMember(DizuDavidComm& window, D* Owner::*member, Args&&... args) {
  if (window.*member != nullptr && !(window.*member)->isVisible()) (window.*member)->deleteLater();
  auto* dialog = new D(std::forward<Args>(args)...);
  window.*member = dialog;
  QObject::connect(dialog, &QObject::destroyed, &window, [&window, dialog, member] {
    if (window.*member == dialog) window.*member = nullptr;
  });
  return dialog;
}

QWidget* openSimulateHotkey(DizuDavidComm& window) { return makeInMember(window, &DizuDavidComm::simulateHotkey); }

// The screen-assignment dialog builds its rows (and re-applies the
// remembered screens) before it is marked open and shown.
QWidget* openScreen(DizuDavidComm& window) {
  SetScreen* dialog = makeInMember(window, &DizuDavidComm::setScreen);
  dialog->OnInitDialog();
  return dialog;
}

// The window deletes itself once closed; the member forgets it then.
QWidget* openSettings(DizuDavidComm& window) { return makeInMember(window, &DizuDavidComm::setConfig); }

// The update starts in its constructor and ends on its own (clearing the
// flag and releasing the dialog); the window only forgets it then.
QWidget* openUpdate(DizuDavidComm& window) {
  TslUpdate* dialog = makeInMember(window, &MainWindow::updateDialog, &window);
  dialog->setMaximumSize(0, 0);
  dialog->showMinimized();
  return dialog;
}

// The dialog holds g_gui_nIsOnDiagnose at 1 for its phase.
QWidget* openRemoteDiagnose(DizuDavidComm& window) { return makeInMember(window, &DizuDavidComm::remoteDiagnose); }

// Every connected board in test state, then the page over the whole desktop.
// A gui_seqNo that names no board gives way to the first connected board.
QWidget* openHotkeyTest(DizuDavidComm& window) {
  if (!Factory_SlotOccupied(gui_seqNo) && Factory_TestPageSlot() >= 0) gui_seqNo = Factory_TestPageSlot();
  const int seq = Factory_TestPageSlot();
  Pub_StartTestMode(seq >= 0 ? g_cPool.m_stConnectInfo[seq].comNo : 0);
  HotKeyTest* page = makeInMember(window, &DizuDavidComm::hotKeyTest);
  page->setWindowFlags(Qt::FramelessWindowHint);
  page->placeOverDesktop();
  page->drawBackDropImage();
  QXAPP_enter_fullscreen(page);
  return page;
}

QWidget* openComDiagnose(DizuDavidComm&) { return new Diagnose(nullptr); }

// The opener runs only when the dialog will be shown: a hidden access-point
// dialog would still fetch from the box and write the tag.
QWidget* openAccessPoint(DizuDavidComm& window) { return makeInMember(window, &DizuDavidComm::setAP); }
QWidget* openProjector(DizuDavidComm& window) { return makeInMember(window, &DizuDavidComm::setProjector); }
// The widget stays while the window holds it: the quit saves through it.
QWidget* openCapSensitivity(DizuDavidComm& window) { return makeInMember(window, &DizuDavidComm::setCapSen); }

// The wireless binding dialog; its deferred step (StartShowNode) reads the
// dongle once the dialog has been painted.
QWidget* openWireless(DizuDavidComm& window) {
  SetWirelessDlg* dialog = makeInMember(window, &DizuDavidComm::setWireless);
  window.startShowNodeTimer->start(1);
  return dialog;
}

// The set-up phase begins and the list is built for the open binding dialog.
// A dialog closed before this step ran has already ended the phase: beginning
// it now would leave every board disconnected with nothing to end it. Nothing
// new is shown, so the result is always null.
QWidget* openShowNode(DizuDavidComm& window) {
  SetWirelessDlg* dialog = window.setWireless;
  if (dialog == nullptr || !dialog->isVisible()) {
    LogToDebugFile(DBG_GUI, "StartShowNode", 3, "the wireless binding dialog is closed; the dongle is left alone");
    return nullptr;
  }
  dialog->BeginSetupPhase();
  return nullptr;
}

// The packet-loss test: shown first, then 1 ms later the deferred step
// (DealWithDisconnect) hands it the dongle, so that its window is painted
// before the boards are closed.
QWidget* openPktLossTest(DizuDavidComm& window) {
  PktLossTestDlg* dialog = makeInMember(window, &DizuDavidComm::pktLossTest);
  LogToDebugFile(DBG_GUI, "PktLossTestDialog", 6, "    start disconnectTimer!!");
  window.disconnectTimer->start(1);
  return dialog;
}

QWidget* openIrParam(DizuDavidComm& window) { return makeInMember(window, &DizuDavidComm::setIrParam); }
QWidget* openLanParam(DizuDavidComm& window) { return makeInMember(window, &DizuDavidComm::setLanParam); }

// The deferred step shows nothing of its own: it returns no widget.
QWidget* takeDongleForPktLossTest(DizuDavidComm& window) {
  if (window.pktLossTest != nullptr) window.pktLossTest->TakeDongle();
  return nullptr;
}

// One row per tool-dialog entry of the menu (and per request that opens a
// dialog's deferred step).
struct ToolDialogEntry {
  ToolDialog id;
  bool bringToFront;       // the application comes to the front first
  bool oneDialogRule;      // refused while another tool dialog is open
  ToolDialogOpener open;
};

constexpr ToolDialogEntry kToolDialogs[] = {
    {ToolDialog::Settings, true, true, openSettings},
    {ToolDialog::RemoteDiagnose, true, true, openRemoteDiagnose},
    {ToolDialog::Wireless, true, true, openWireless},
    {ToolDialog::PacketLossTest, true, true, openPktLossTest},
    {ToolDialog::AccessPoint, true, true, openAccessPoint},
    {ToolDialog::Projector, true, true, openProjector},
    {ToolDialog::CapSensitivity, false, true, openCapSensitivity},
    {ToolDialog::SimulateHotkey, true, true, openSimulateHotkey},
    {ToolDialog::IrParam, true, true, openIrParam},
    {ToolDialog::LanParam, true, true, openLanParam},
    {ToolDialog::Screen, true, true, openScreen},
    {ToolDialog::Update, true, true, openUpdate},
    // Test state without the test page would leave every board silent.
    {ToolDialog::HotkeyTest, true, false, openHotkeyTest},
    {ToolDialog::ComDiagnose, true, false, openComDiagnose},
    // The deferred dongle steps belong to their dialogs: they close every
    // board connection and are undone only by the dialog's close handler.
    {ToolDialog::ShowNode, false, false, openShowNode},
    {ToolDialog::Disconnect, false, false, takeDongleForPktLossTest},
};

const ToolDialogEntry* findToolDialog(ToolDialog id) {
  for (const ToolDialogEntry& entry : kToolDialogs) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

}  // namespace

void MainWindow::openToolDialog(ToolDialog id) {
  const ToolDialogEntry* entry = findToolDialog(id);
  if (entry == nullptr) return;
  // The dialog's phase begins before the dialog is made, which takes it (a
  // dialog that ends while it is being made, the update, ends it there). An
  // opener that makes nothing ends it with this call. Pages outside the rule
  // take no phase.
  DialogPhase::Handle phase;
  if (entry->oneDialogRule) phase = DialogPhase::begin(g_gui_nWindowOpened);
  if (entry->oneDialogRule && !phase) {
    LogToDebugFile(DBG_GUI, "openToolDialog", 6, "a tool dialog's phase runs: request %d refused",
                   static_cast<int>(id));
    // The dialog whose phase runs comes back to the front (shown again if a
    // page's end hid it with the application).
    if (entry->bringToFront) QXAPP_Show();
    return;
  }
  if (GUI_SS == nullptr) return;
  QWidget* dialog = entry->open(*GUI_SS);
  if (dialog == nullptr) return;
  // Only the dialog being opened is shown and brought forward: windows a
  // page's end hid stay hidden, and the main window is never one of them.
  if (entry->bringToFront) {
    tessaly::platform::applicationBackend().show(dialog);
  } else {
    dialog->show();
  }
}

void MainWindow::SetConfigDialog() { openToolDialog(ToolDialog::Settings); }
void MainWindow::RemoteDiagnoseDialog() { openToolDialog(ToolDialog::RemoteDiagnose); }
void MainWindow::SetWirelessDialog() { openToolDialog(ToolDialog::Wireless); }
void MainWindow::PktLossTestDialog() { openToolDialog(ToolDialog::PacketLossTest); }
void MainWindow::DealWithSetAP() { openToolDialog(ToolDialog::AccessPoint); }
void MainWindow::DealWithSetProjector() { openToolDialog(ToolDialog::Projector); }
void MainWindow::DealWithCapSen() { openToolDialog(ToolDialog::CapSensitivity); }
void MainWindow::SimulateHotkeyDialog() { openToolDialog(ToolDialog::SimulateHotkey); }
void MainWindow::SetIRParamDialog() { openToolDialog(ToolDialog::IrParam); }
void MainWindow::SetLanParamDialog() { openToolDialog(ToolDialog::LanParam); }
void MainWindow::SetScreenDialog() { openToolDialog(ToolDialog::Screen); }
void MainWindow::CheckUpdate() { openToolDialog(ToolDialog::Update); }
void MainWindow::ComDiagnose() { openToolDialog(ToolDialog::ComDiagnose); }

// ---- calibration entries ----

namespace {

// A frameless page placed on its area, prepared and shown.
Calibrate* openCalibrationPage(const char* function, Calibrate::Area area, int mode) {
  auto* page = new Calibrate(nullptr);
  if (GUI_SS != nullptr) GUI_SS->calibrate = page;
  page->setWindowFlags(Qt::FramelessWindowHint);
  g_nFakeCalibrate = mode;
  page->placeOn(area);
  page->OnInitDialog();
  LogToDebugFile(DBG_GUI, function, 6, "calibrate->OnInitDialog() ok");
  page->StartFlash();
  page->show();
  return page;
}

}  // namespace

// Every connected board together on the main screen, four targets. A board
// that refuses midway ends those already switched; the page's end ends every
// board this entry switched.
void MainWindow::DealWithNoDriverCalibrate() {
  const int total = g_cPool.m_nTotalNum;
  QList<int> switched;
  int last = -1;
  for (int i = 0; i < total; ++i) {
    const int seq = g_cPool.GetValidSeq(i);
    if (seq < 0) continue;  // the registry changed under the walk
    const int comNo = g_cPool.m_stConnectInfo[seq].comNo;
    if (Pub_StartCalibrate(comNo) == 1) {
      LogToDebugFile(DBG_GUI, "DealWithNoDriverCalibrate", 3, "Pub_StartCalibrate(),return 1,can't begin Calibrate");
      for (int port : switched) Pub_EndCalibrate(port);
      return;
    }
    switched << comNo;
    Pub_SetMainScreenParm(comNo);
    last = seq;
  }
  if (switched.isEmpty()) {
    LogToDebugFile(DBG_GUI, "DealWithNoDriverCalibrate", 3, "no board entered calibrate state: no calibration page");
    return;
  }
  gui_seqNo = last;
  Calibrate* page = openCalibrationPage("DealWithNoDriverCalibrate", Calibrate::Area::MainScreen, 2);
  page->setAlsoEndedPorts(switched);
  g_gui_nIsNoDriverCalMode = 1;
  LogToDebugFile(DBG_GUI, "DealWithNoDriverCalibrate", 6, "calibrate->show() ok");
}

static void dualModeHalfCalibrate(const char* function, int position) {
  g_gui_nBoardPositon = position;
  if (Pub_StartCalibrate(0) == 1) {
    LogToDebugFile(DBG_GUI, function, 3, "Pub_StartCalibrate(),return 1,can't begin Calibrate");
    return;
  }
  // The no-driver mode of an earlier page carries over, as it always has.
  LogToDebugFile(DBG_GUI, function, 6, "no-driver calibration mode carried over: %d", g_gui_nIsNoDriverCalMode);
  openCalibrationPage(function, position == 1 ? Calibrate::Area::LeftHalf : Calibrate::Area::RightHalf, 0);
  LogToDebugFile(DBG_GUI, function, 6, "calibrate->show() ok");
}

void MainWindow::DealWithLeftCalibrate() { dualModeHalfCalibrate("DealWithLeftCalibrate", 1); }
void MainWindow::DealWithRightCalibrate() { dualModeHalfCalibrate("DealWithRightCalibrate", 2); }

void MainWindow::HotKeytest() {
  LogToDebugFile(DBG_GUI, "HotKeytest", 6, "Enter MainWindow::HotKeytest()");
  openToolDialog(ToolDialog::HotkeyTest);
}

void MainWindow::StartShowNode() {
  if (startShowNodeTimer->isActive()) startShowNodeTimer->stop();
  openToolDialog(ToolDialog::ShowNode);
}

void MainWindow::DealWithDisconnect() {
  if (disconnectTimer->isActive()) {
    LogToDebugFile(DBG_GUI, "DealWithDisconnect", 6, "    stop disconnectTimer!!");
    disconnectTimer->stop();
  }
  openToolDialog(ToolDialog::Disconnect);
}

// The production page exists but no entry opens it.
void MainWindow::BurnBoardInfoDialog() {}

void MainWindow::ProblemReport() {}

void CloseServiceDialogs() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(widget);
    if (dialog == nullptr || !dialog->isVisible()) continue;
    // Its own close path first (a tool dialog clears the one-dialog flag
    // there); a box that refuses to close (no escape button) is ended.
    dialog->close();
    if (dialog->isVisible()) dialog->done(QDialog::Rejected);
  }
}

// ---- switches ----

void MainWindow::DealWithDoubleSinglePen() {
  if (g_nIsDoublePen == 2) {
    g_nIsDoublePen = 1;
    SwitchIRHIDToSinglePen_Start();
    penModeAction->setText(GetLocalStr(211));
  } else {
    g_nIsDoublePen = 2;
    SwitchIRHIDToDualPen_Start();
    penModeAction->setText(GetLocalStr(212));
  }
}

void MainWindow::DealWithMTOptions() {
  LogToDebugFile(DBG_GUI, "DealWithMTOptions", 6, "Enter DealWithMTOptions, g_nEnableMT == %d", g_nEnableMT);
  if (g_nEnableMT == 1) {
    g_nEnableMT = 0;
    mtOptionsAction->setText(GetLocalStr(500));
  } else {
    g_nEnableMT = 1;
    mtOptionsAction->setText(GetLocalStr(501));
  }
}

void MainWindow::DealWithTouchSupport() {
  if (g_nEnableTouch == 1) {
    g_nEnableTouch = 0;
    touchSupportAction->setText(GetLocalStr(603));
  } else {
    g_nEnableTouch = 1;
    touchSupportAction->setText(GetLocalStr(604));
  }
  SetQicon();
}

void MainWindow::ToDoublePensMenu() {
  g_nIsDoublePen = 2;
  penModeAction->setText(GetLocalStr(212));
}

void MainWindow::ToSinglePenMenu() {
  g_nIsDoublePen = 1;
  penModeAction->setText(GetLocalStr(211));
}

// ---- about ----

void MainWindow::About() { ShowAboutBox(this); }
