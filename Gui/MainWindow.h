#pragma once
// The tray-resident main window: the tray icon, its tooltip and context menu,
// the slots that the menu entries trigger, and (in DizuDavidComm) the GUI end
// of the device events that PUB_SS carries to the GUI thread.
//
// The window itself is never seen: start-up gives it a maximum size of 0 x 0
// and shows it minimised. The icon and the menu are not edited in place; every
// change of the connection state or of a menu setting rebuilds both, in the
// connected form (SetQicon) or the form without boards (SetQiconErr).

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <optional>

#include "Base/FileAccess.h"
#include "Pub/PubSignals.h"

class QAction;
class QDesktopWidget;
class QMenu;
class QScreen;
class QTimer;

// Dialogs and pages that the menu and the device events open.
class Calibrate;
class SetScreen;
class HotKeyTest;
class ProductionPageCalls;
class HotkeyCalibrate;
class ComplexBrdCalibrate;
class SimulateHotkey;
class SetIRParam;
class SetLanParam;
class SetWirelessDlg;
class PktLossTestDlg;
class RemoteDiagnose;
class SetConfigDetail;
class SetAP;
class SetProjector;
class MessageWidget;
class SetCapSensitivity;
class TipsWidget;
class TslUpdate;

// The tool dialogs and pages that menu entries and device events open, each a
// row of one table in MainWindow.cpp (its slot's name, what it waits for,
// whether the application comes to the front and the one-dialog rule holds,
// and the function that makes it).
enum class ToolDialog {
  Settings,
  RemoteDiagnose,
  Wireless,
  PacketLossTest,
  AccessPoint,
  Projector,
  CapSensitivity,
  SimulateHotkey,
  IrParam,
  LanParam,
  Screen,
  Update,
  HotkeyTest,
  ComDiagnose,
  ShowNode,
  Disconnect,
};

// The pen mode that the pen-mode entry shows and switches: 1 single pen,
// 2 dual pens.
extern int g_nIsDoublePen;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  // Rebuild the icon and the menu: connected form, form without boards.
  void SetQicon();
  void SetQiconErr();
  // Set the pen mode without a board request.
  void ToDoublePensMenu();
  void ToSinglePenMenu();

  // The actions of the current build (the menu and the slots use them; the
  // start-up wiring reads setconfigAction).
  QAction* setconfigAction = nullptr;
  TslUpdate* updateDialog = nullptr;
  QSystemTrayIcon* trayIcon = nullptr;
  QMenu* trayIconMenu = nullptr;
  QAction* setScreenAction = nullptr;
  QAction* aboutAction = nullptr;
  QAction* quitAction = nullptr;
  QAction* hotKeyTestAction = nullptr;
  QAction* checkUpdateAction = nullptr;
  QAction* burnBoardInfoAction = nullptr;
  QAction* simulateHotkeyAction = nullptr;
  QAction* penModeAction = nullptr;
  QAction* irParamAction = nullptr;
  QAction* mtOptionsAction = nullptr;
  QAction* lanParamAction = nullptr;
  QAction* wirelessAction = nullptr;
  QAction* pktLossTestAction = nullptr;
  QAction* remoteDiagnoseAction = nullptr;
  QAction* touchSupportAction = nullptr;
  QAction* leftCalibrateAction = nullptr;
  QAction* rightCalibrateAction = nullptr;
  QAction* setAPAction = nullptr;
  QAction* setProjectorAction = nullptr;
  QAction* capSenAction = nullptr;
  QAction* noDriverCalibrateAction = nullptr;
  int menuWidth = 0;
  int menuHeight = 0;
  QTimer* startShowNodeTimer = nullptr;
  QTimer* disconnectTimer = nullptr;
  QDesktopWidget* desktop = nullptr;

  // The image the tray icon shows now (a ":/images/..." path).
  QString currentTrayImage() const { return trayImage_; }

 public slots:
  void About();
  void ComDiagnose();
  void ProblemReport();
  void IconActivated(QSystemTrayIcon::ActivationReason reason);
  void SetScreenDialog();
  void DealWithQuit();
  void HotKeytest();
  void CheckUpdate();
  void BurnBoardInfoDialog();
  void SimulateHotkeyDialog();
  void DealWithDoubleSinglePen();
  void StartShowNode();
  void SetIRParamDialog();
  void DealWithMTOptions();
  void SetLanParamDialog();
  void SetWirelessDialog();
  void PktLossTestDialog();
  void RemoteDiagnoseDialog();
  void DealWithTouchSupport();
  void SetConfigDialog();
  void DealWithLeftCalibrate();
  void DealWithRightCalibrate();
  void DealWithSetAP();
  void DealWithSetProjector();
  void DealWithCapSen();
  void DealWithNoDriverCalibrate();
  void DealWithDisconnect();
  void RefreshScreenInfo(int);

 protected:
  void CreateActions();
  void CreateTrayIcon();
  void CreateTrayIconErr();

 private:
  // The rebuild shared by both forms.
  void rebuild(bool connected);
  // Re-reads the screens whenever this screen's geometry changes.
  void watchScreen(QScreen* screen);
  // Every tool-dialog slot: the application to the front and the one-dialog
  // rule as its row says, then the dialog made, stored, marked open
  // (g_gui_nWindowOpened 1) and shown; a dialog this build does not have is
  // logged ("... is not available in this build; request dropped").
  void openToolDialog(ToolDialog id);
  QAction* newAction(const QString& text, const char* name, void (MainWindow::*slot)());
  QList<QAction*> currentActions() const;

  QString trayImage_;
  // The settings action of the first build: the start-up wiring drives it, so
  // it outlives every rebuild.
  QAction* firstSetconfigAction_ = nullptr;
  bool trayMissingLogged_ = false;
  // The form (connected or not) asked for while the menu was open.
  std::optional<bool> formAfterMenuCloses_;
};

// Rebuilds the icon and the menu of GUI_SS in the form the registry calls for.
void Gui_UpdateMenu();
// Deletes the three shared message boxes (quit).
void Gui_FreeMemory();
// Armed while the event loop runs: an exit from inside it (Qt's X platform
// calls exit(1) when the X server goes away) that no quit came before stops
// the service threads, saves the settings and logs it from an exit handler.
// The quit disarms it.
void ArmQuitOnExit();
void DisarmQuitOnExit();
// Ends every dialog and message box of the service that is shown, modal or
// not, through its close path, else done(Rejected): a box in its own exec()
// returns from it.
void CloseServiceDialogs();
// Logs that a request reached something this build does not have yet.
void LogDroppedRequest(const char* function, const char* waitingFor);

// The concrete main window and the GUI end of the device events: each slot
// runs on the GUI thread and routes its event to the page that is open.
class DizuDavidComm : public MainWindow {
  Q_OBJECT

 public:
  DizuDavidComm();
  ~DizuDavidComm() override;

  Calibrate* calibrate = nullptr;
  SetScreen* setScreen = nullptr;
  HotKeyTest* hotKeyTest = nullptr;
  // The production page, through what the factory pages ask of it; null
  // while none is open.
  ProductionPageCalls* burnBoardInfo = nullptr;
  HotkeyCalibrate* hotkeyCalibrate = nullptr;
  ComplexBrdCalibrate* complexBrdCalibrate = nullptr;
  SimulateHotkey* simulateHotkey = nullptr;
  SetIRParam* setIrParam = nullptr;
  SetLanParam* setLanParam = nullptr;
  SetWirelessDlg* setWireless = nullptr;
  PktLossTestDlg* pktLossTest = nullptr;
  RemoteDiagnose* remoteDiagnose = nullptr;
  SetConfigDetail* setConfig = nullptr;
  SetAP* setAP = nullptr;
  SetProjector* setProjector = nullptr;
  MessageWidget* messageWidget = nullptr;
  SetCapSensitivity* setCapSen = nullptr;
  TipsWidget* tipsWidget = nullptr;

 public slots:
  void BoardConnected(int comNo);
  void BoardDisconnectd(int comNo);
  void GetCalibratePoint(int boardType, int x, int y);
  void GetTestPoint(int comNo, int boardType, TESTPOINTINFO info);
  void GetTestButton(int comNo, TESTBUTTONINFO info);
  void PenLeftBoard(int comNo);
  void DoCalibrate(int n);
  void QuitCalibrate(int comNo);
  void RefreshMenu();
  void RefreshIRGui();
  void RefreshCapGui();
  void SlotMessageWidget(QString title, QString message);
  void SlotTipsWidget(QString text, int stay = 3, QWidget* parent = nullptr);
};

// The one main-window object; null until start-up creates it.
extern DizuDavidComm* GUI_SS;

// Where a calibration point goes, by the factory flash mode, the production
// page's board type, the composite-calibration flag and the point's first
// argument (for composite boards its source: 1 EM pen, 0 IR touch).
enum class CalibratePointReceiver { CalibratePage, ComplexBrdPage, HotkeyCalibratePage, Dropped };
CalibratePointReceiver RouteCalibratePoint(int flashMode, int productionBoardType, int iremSpecial,
                                           int firstArgument);

// The page that a pen-up or a right-button quit reaches, by gui_WidgetType.
enum class PageReceiver { None, CalibratePage, TestPage, HotkeyCalibratePage, ComplexBrdPage };
PageReceiver RoutePenLeftBoard(int widgetType);
// A side effect that device code posted (PostDeviceEvent, DeviceEventCode):
// carried out on the GUI thread, any tip composed here in the user's language.
void RouteDeviceEvent(int code, int a, int b);
// The text of a box telling that program was not started and why, in the
// user's language.
QString ProgramNotStartedText(const QString& program, tessaly::files::ProgramRefusal refusal);
// Shows that box (not modal); on the GUI thread.
void ShowProgramNotStartedBox(const QString& program, tessaly::files::ProgramRefusal refusal);
PageReceiver RouteQuitCalibrate(int widgetType);
