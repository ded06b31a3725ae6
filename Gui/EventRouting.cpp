// The GUI end of the device events: DizuDavidComm's slots, which PUB_SS
// reaches queued from the device threads, keep the tray in step with the
// registry and hand points, pen-ups and quit requests to the open page.

#include <QMessageBox>
#include <QVariant>
#include <cerrno>
#include <cstdio>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Gui/GuiGlobals.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Gui/AboutFile.h"
#include "Gui/Calibration/Calibrate.h"
#include "Gui/DialogKit/DialogHelpers.h"
#include "Gui/Factory/ComplexBrdCalibrate.h"
#include "Gui/Factory/HotKeyTest.h"
#include "Gui/Factory/HotkeyCalibrate.h"
#include "Gui/MainWindow.h"
#include "Gui/Widgets/SlidingNotice.h"
#include "Gui/Widgets/TransientTip.h"
#include "Platform/ScreenResolution.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/ClientLink.h"
#include "Pub/PubSignals.h"
#include "Pub/Pipeline/PointFilters.h"
#include "Settings/Localisation.h"
#include "Settings/SettingsGroups.h"
#include "Settings/SingleKeySettings.h"

// Null until the main window is assigned. RouteDeviceEvent is a free function and has no window of
// its own, so it shows its tips and notices through this pointer; with null it skips the display,
// while the rest of the event (a resolution change, a log line) is still carried out. DoCalibrate
// goes through it as well.
DizuDavidComm* GUI_SS = nullptr;

namespace {

// Guards indexing of g_cPool.m_stConnectInfo: 0 to MAX_CONNECT_NUM - 1 pass, while -1 and
// MAX_CONNECT_NUM itself do not.
bool isSlot(int seq) { return seq >= 0 && seq < MAX_CONNECT_NUM; }

// The stay of the screen-resolution tip, in seconds as the tip takes it.
constexpr int kResolutionTipSeconds = 3;
// The notice that no NFC module answers: its title and text.
constexpr int kNfcNoticeTitle = 860;
constexpr int kNfcNoticeText = 861;
// The notice that the client application's link could not be opened: its
// port taken by another program, or another failure (the log has the
// system's words).
constexpr int kLinkNoticeTitle = 900;
constexpr int kLinkPortInUseText = 901;
// Takes the port as %1, as kLinkPortInUseText does, so one call pattern fills either text.
constexpr int kLinkNotOpenedText = 902;
// A program the service did not start, by the reason (each a whole text
// naming the program as %1).
constexpr int kProgramNotThereText = 1075;
constexpr int kProgramOfOthersText = 1072;
constexpr int kProgramOthersMayWriteText = 1073;
constexpr int kProgramOthersMayReplaceText = 1074;
// Also the fallback of ProgramNotStartedText, for a refusal that has no text of its own.
constexpr int kProgramNotStartedText = 1076;
// The title of the service's boxes.
constexpr int kBoxTitle = 671;

// The parameter is a reference to an array of exactly 400 characters, so sizeof gives the buffer's
// size; with a plain pointer it would give the pointer's. A longer path is cut to 399 characters
// and still terminated.
void serverConfigPath(char (&path)[400]) { snprintf(path, sizeof path, "%s/serverconfig.dat", g_szConfigPath); }

}  // namespace

// Decides from its arguments alone; GetCalibratePoint passes the globals in and does the delivery.
// The tests run in order and the first match wins, so flashMode 0 goes to the calibration page
// whatever the board is. For example, flashMode 1 with a composite board and iremSpecial 0 gives
// the hotkey page when firstArgument is 0 and drops the point when it is 2.
CalibratePointReceiver RouteCalibratePoint(int flashMode, int productionBoardType, int iremSpecial,
                                           int firstArgument) {
  if (flashMode == 0) return CalibratePointReceiver::CalibratePage;
  const bool composite = Board_IsComposite(productionBoardType);
  if (composite && iremSpecial == 1) return CalibratePointReceiver::ComplexBrdPage;
  if (composite && iremSpecial == 0) {
    return firstArgument == 0 ? CalibratePointReceiver::HotkeyCalibratePage : CalibratePointReceiver::Dropped;
  }
  // Reached by boards that are not composite, and by composite ones whose iremSpecial is neither 0
  // nor 1.
  if (productionBoardType == BOARD_EMIR) return CalibratePointReceiver::Dropped;
  return CalibratePointReceiver::HotkeyCalibratePage;
}

// The numbers are values of gui_WidgetType and must agree with the ones tested in BoardDisconnectd
// and RouteQuitCalibrate. The composite-board page, 4, gets no pen-up and falls to None.
PageReceiver RoutePenLeftBoard(int widgetType) {
  switch (widgetType) {
    case 1: return PageReceiver::CalibratePage;
    case 2: return PageReceiver::TestPage;
    case 3: return PageReceiver::HotkeyCalibratePage;
    default: return PageReceiver::None;
  }
}

// Uses the same numbering as RoutePenLeftBoard, but here the test page, 2, is the one left out: a
// quit request while it is open gives None and changes nothing.
PageReceiver RouteQuitCalibrate(int widgetType) {
  switch (widgetType) {
    case 1: return PageReceiver::CalibratePage;
    case 3: return PageReceiver::HotkeyCalibratePage;
    case 4: return PageReceiver::ComplexBrdPage;
    default: return PageReceiver::None;
  }
}

DizuDavidComm::DizuDavidComm() : MainWindow(nullptr) {
  // The notice and tip slots delete whatever non-null pointer they find, so these must be null
  // before the first slot runs.
  setConfig = nullptr;
  messageWidget = nullptr;
  tipsWidget = nullptr;
}

// The pages, the notice and the tip are not deleted: the service never
// destroys its main window while it runs.
DizuDavidComm::~DizuDavidComm() = default;

// The tray icon, the about file and the stored check flag are brought up to date first, for each
// connection. Only then are the boards searched for an uncalibrated one, so the early returns
// below skip just the warning.
void DizuDavidComm::BoardConnected(int comNo) {
  LogToDebugFile(DBG_GUI, "BoardConnected", 6, "BoardConnected(%d)!!!!\n", comNo);
  // The count is read once, so that the icon and the loop below work from the same number even if
  // the registry changes meanwhile.
  const int total = g_cPool.m_nTotalNum;
  if (total > 0) SetQicon();
  SaveAboutInfoToFile();
  g_nCheckBoardFlag = 0;
  char path[400];
  serverConfigPath(path);
  ChangeConfigInfo("COMMON/checkboard", QVariant(0), path);

  bool uncalibrated = false;
  for (int i = 0; i < total; i++) {
    // i counts the connected boards, whereas seq is the registry slot that GetCalInfo needs; the
    // two may differ. A -1 ends the slot without a warning, even when an earlier board was found
    // uncalibrated.
    const int seq = g_cPool.GetValidSeq(i);
    if (seq == -1) {
      LogToDebugFile(DBG_GUI, "BoardConnected", 3, "GetValidSeq failed, return -1");
      return;
    }
    tagCalMapInfo info;
    // info is filled by the call, so IsCalibrateOK is read only after a return of 0. A board whose
    // data cannot be read does not count as uncalibrated. One uncalibrated board is enough to set
    // the flag, and later boards do not clear it.
    if (g_cPool.GetCalInfo(seq, info) == 0 && info.IsCalibrateOK == 0) uncalibrated = true;
  }
  // No warning box appears in flash mode, during the multi-IR test or during a diagnosis.
  if (g_nFlashMode != 0 || g_gui_nMultiIRTest == 1 || g_gui_nIsOnDiagnose == 1) return;
  if (!uncalibrated || g_gui_warningBox == nullptr) return;
  // Text, icon and title are set before exec, which returns only once the box is closed. Its own
  // event loop goes on delivering queued slots meanwhile, so this slot can be entered again while
  // the first call still waits in exec.
  g_gui_warningBox->setText(GetLocalStr(160));
  g_gui_warningBox->setIcon(QMessageBox::Warning);
  g_gui_warningBox->setWindowTitle(GetLocalStr(671));
  // A box already open (a second board while the first warning shows) only
  // takes the new text.
  if (!g_gui_warningBox->isVisible()) g_gui_warningBox->exec();
}

// Saves what the GUI's board has pending, tells an open calibration page that its board went, then
// refreshes the tray. The saving depends on the chosen board alone; the page is told only when
// comNo is that board's port. With the chosen board on port 3 and port 5 disconnecting, the saving
// steps may run but no page is told.
void DizuDavidComm::BoardDisconnectd(int comNo) {
  LogToDebugFile(DBG_GUI, "BoardDisconnectd", 6, "BoardDisconnectd(g_cPool.m_nTotalNum%d)!!!!",
                 g_cPool.m_nTotalNum.load());
  LogToDebugFile(DBG_GUI, "BoardDisconnectd", 6, "BoardDisconnectd: comNo == %d", comNo);
  // gui_seqNo names the board the GUI works with, whichever board went; a
  // value outside the registry counts as no board chosen.
  if (isSlot(gui_seqNo)) {
    const tagConnectInfo& board = g_cPool.m_stConnectInfo[gui_seqNo];
    if (board.needSaveAndSet == 1) SaveAutoCalInfo();
    if (board.boardType == BOARD_NEW_EMIR) {
      char path[400];
      serverConfigPath(path);
      ChangeCalibrateInfo(path);
    }
    if (gui_WidgetType == 1 && board.comNo == comNo && calibrate != nullptr) calibrate->SetBoardConnectStatus(0);
    if (gui_WidgetType == 4 && board.comNo == comNo && complexBrdCalibrate != nullptr) {
      complexBrdCalibrate->SetBoardConnectStatus(0);
    }
  }
  // The icon follows the number of boards left, not the one that went: the error icon appears only
  // when none remains.
  if (g_cPool.m_nTotalNum == 0) {
    SetQiconErr();
  } else {
    SetQicon();
  }
}

void DizuDavidComm::GetCalibratePoint(int boardType, int x, int y) {
  LogToDebugFile(DBG_GUI, "GetCalibratePoint", 6, "boardType == %d, GetCalibratePoint(%d, %d), g_nIREMSPECIAL == %d!!!!",
                 boardType, x, y, g_nIREMSPECIAL);
  // The slot's boardType goes in as firstArgument, while the board type that decides the route is
  // the one in g_stBoardInfo.
  switch (RouteCalibratePoint(g_nFlashMode, g_stBoardInfo.boardtype, g_nIREMSPECIAL, boardType)) {
    case CalibratePointReceiver::CalibratePage:
      if (calibrate != nullptr) {
        calibrate->OnWBClicked(x, y);
      } else {
        LogDroppedRequest("GetCalibratePoint", "the calibration page");
      }
      break;
    case CalibratePointReceiver::ComplexBrdPage:
      if (complexBrdCalibrate != nullptr) {
        complexBrdCalibrate->OnWBClicked(boardType, x, y);
      } else {
        LogDroppedRequest("GetCalibratePoint", "the composite-board calibration page");
      }
      break;
    case CalibratePointReceiver::HotkeyCalibratePage:
      if (hotkeyCalibrate != nullptr) {
        hotkeyCalibrate->OnWBClicked(x, y);
      } else {
        LogDroppedRequest("GetCalibratePoint", "the hotkey-bar calibration page");
      }
      break;
    // Dropped by the routing rule, hence without a log line; the log lines above are for a point
    // whose page is closed.
    case CalibratePointReceiver::Dropped:
      break;
  }
}

void DizuDavidComm::GetTestPoint(int comNo, int boardType, TESTPOINTINFO info) {
  if (comNo != gui_comNo) {
    // Stored before the redraw and also with the page closed, so the backdrop is redrawn once per
    // change of board, not for each point.
    gui_comNo = comNo;
    if (hotKeyTest != nullptr) {
      hotKeyTest->drawBackDropImage();
    } else {
      LogDroppedRequest("GetTestPoint", "the hotkey test page (background)");
    }
  }
  // For the log line only; -1 stands for no board chosen and avoids indexing outside the registry.
  const int slotType = isSlot(gui_seqNo) ? g_cPool.m_stConnectInfo[gui_seqNo].boardType : -1;
  LogToDebugFile(DBG_GUI, "GetTestPoint", 6,
                 "  GetTestPoint:(g_cPool.ConInfo[gui_seqNo].boardType=%d)(boardType=%d)(comNo==%d) PointInfo "
                 "(penID=%d)(MTPenID=%d)(OrgX=%d ,OrgY=%d) (pixX=%d, pixY=%d)(penType=%d)(inHotkey=%d)",
                 slotType, boardType, comNo, info.penID, info.MTPenID, info.OrgX, info.OrgY, info.pixX, info.pixY,
                 info.penType, info.inHotkey);
  // The speed and rate calculations come before the page check, so they take in points that arrive
  // while the test page is closed.
  Pub_CalcPenDownSpeed(info.MTPenID, info.penType, 0);
  if (info.penType == PEN_CONTACT || info.penType == PEN_UP) Pub_CalcPointTrackingSpeed(&info, g_gui_ptMaxXYRate);
  if (hotKeyTest == nullptr) {
    LogDroppedRequest("GetTestPoint", "the hotkey test page");
    return;
  }
  // Drawn after the rate calculation above has taken in the last point of the stroke.
  if (info.penType == PEN_UP) hotKeyTest->drawMaxPtXYRate();
  hotKeyTest->drawAdjustPointImage(comNo, boardType, info);
}

void DizuDavidComm::GetTestButton(int comNo, TESTBUTTONINFO info) {
  if (comNo != gui_comNo) {
    gui_comNo = comNo;
    if (hotKeyTest != nullptr) {
      hotKeyTest->drawBackDropImage();
    } else {
      LogDroppedRequest("GetTestButton", "the hotkey test page (background)");
    }
  }
  LogToDebugFile(DBG_GUI, "GetTestButton", 6,
                 "comNo == %d, buttonNo=%d, posFlag=%d, offX=%d, offY=%d, parm1=%d, parm2=%d", comNo, info.buttonNo,
                 info.posFlag, info.offX, info.offY, info.parm1, info.parm2);
  // After this check the final else below can only mean posFlag 2. A value outside 0 to 2 draws no
  // button, though a change of board has already redrawn the backdrop.
  if (info.posFlag < 0 || info.posFlag > 2) return;
  if (hotKeyTest == nullptr) {
    LogDroppedRequest("GetTestButton", "the hotkey test page");
  } else if (info.posFlag == 0) {
    hotKeyTest->drawLeftKeyImage(info);
  } else if (info.posFlag == 1) {
    hotKeyTest->drawRightImage(info);
  } else {
    hotKeyTest->drawLevelImage(info);
  }
}

void DizuDavidComm::PenLeftBoard(int comNo) {
  LogToDebugFile(DBG_GUI, "PenLeftBoard", 6, "PenLeftBoard!!!comNo == %d, gui_WidgetType == %d", comNo,
                 gui_WidgetType);
  switch (RoutePenLeftBoard(gui_WidgetType)) {
    case PageReceiver::CalibratePage:
      LogToDebugFile(DBG_GUI, "PenLeftBoard", 6, "PenLeftBoard!!!, Calibrate Page!! comNo == %d", comNo);
      if (calibrate != nullptr) {
        calibrate->OnWBPenLeftBoard();
      } else {
        LogDroppedRequest("PenLeftBoard", "the calibration page");
      }
      break;
    case PageReceiver::TestPage:
      LogToDebugFile(DBG_GUI, "PenLeftBoard", 6, "PenLeftBoard!!!!, HotkeyTest Page !!! comNo == %d", comNo);
      if (hotKeyTest == nullptr) {
        // The board is remembered even without a page, as in GetTestPoint and GetTestButton.
        if (comNo != gui_comNo) gui_comNo = comNo;
        LogDroppedRequest("PenLeftBoard", "the hotkey test page");
        break;
      }
      if (comNo != gui_comNo) {
        gui_comNo = comNo;
        hotKeyTest->drawBackDropImage();
      }
      // The pen-up carries only the port, not what was pressed, so all four images are put into
      // their released state, after any new backdrop.
      hotKeyTest->drawLeftKeyImageUp();
      hotKeyTest->drawRightImageUp();
      hotKeyTest->drawLevelImageUp();
      hotKeyTest->drawAdjustPointImageUp();
      break;
    case PageReceiver::HotkeyCalibratePage:
      LogToDebugFile(DBG_GUI, "PenLeftBoard", 6, "PenLeftBoard ----------gui_WidgetType == 3");
      if (hotkeyCalibrate != nullptr) {
        hotkeyCalibrate->OnWBPenLeftBoard();
      } else {
        LogDroppedRequest("PenLeftBoard", "the hotkey-bar calibration page");
      }
      break;
    default:
      break;
  }
}

// n is only logged; the calibration opened does not depend on it.
void DizuDavidComm::DoCalibrate(int n) {
  LogToDebugFile(DBG_GUI, "DoCalibrate", 6, "DoCalibrate(%d)!!!!", n);
  if (GUI_SS != nullptr) GUI_SS->SetScreenDialog();
}

// Does not close a page itself: it sets the open page's m_nQuitFlag and leaves the rest to the
// page.
void DizuDavidComm::QuitCalibrate(int comNo) {
  LogToDebugFile(DBG_GUI, "QuitCalibrate", 6, "RightButtonDown, quit calibrate");
  LogToDebugFile(DBG_GUI, "QuitCalibrate", 6, "comNo == %d", comNo);
  // Each page that takes the quit: its quit flag while it is open, and its
  // name for the log line of a quit that finds it closed.
  const struct {
    PageReceiver page;
    int* quitFlag;
    const char* name;
  } pages[] = {
      {PageReceiver::CalibratePage, calibrate ? &calibrate->m_nQuitFlag : nullptr, "the calibration page"},
      {PageReceiver::HotkeyCalibratePage, hotkeyCalibrate ? &hotkeyCalibrate->m_nQuitFlag : nullptr,
       "the hotkey-bar calibration page"},
      {PageReceiver::ComplexBrdPage, complexBrdCalibrate ? &complexBrdCalibrate->m_nQuitFlag : nullptr,
       "the composite-board calibration page"},
  };
  // None matches no row, so a quit with another page open passes without a log line. With
  // gui_WidgetType 4 and complexBrdCalibrate null, the third row matches and its null quitFlag
  // leads to the log line.
  const PageReceiver receiver = RouteQuitCalibrate(gui_WidgetType);
  for (const auto& p : pages) {
    if (p.page != receiver) continue;
    if (p.quitFlag != nullptr) {
      *p.quitFlag = 1;
    } else {
      LogDroppedRequest("QuitCalibrate", p.name);
    }
  }
}

void DizuDavidComm::RefreshMenu() {
  LogToDebugFile(DBG_GUI, "RefreshMenu", 6, "Receive RefreshMenu SIGNAL");
  Gui_UpdateMenu();
}

void DizuDavidComm::RefreshIRGui() {}

void DizuDavidComm::RefreshCapGui() {}

void DizuDavidComm::SlotMessageWidget(QString title, QString message) {
  // One notice at a time: a notice still sliding or resting goes at once.
  if (messageWidget != nullptr) {
    delete messageWidget;
    messageWidget = nullptr;
  }
  // Made without a parent, so no window takes the notice with it; it is released through
  // messageWidget when the next one comes.
  messageWidget = new MessageWidget(nullptr);
  messageWidget->ShowMessage(title, message);
}

// The meaning of a and b depends on code: width and height for a resolution change, port and
// system error number for the client link. The other known codes ignore them.
void RouteDeviceEvent(int code, int a, int b) {
  switch (code) {
    case DEVICE_EVENT_SET_RESOLUTION: {
      using tessaly::platform::ResolutionChange;
      // The change is made before the tip is chosen, since the tip reports its result; it happens
      // even without a main window to show the tip.
      const ResolutionChange result = tessaly::platform::screenResolution().change(a, b);
      LogToDebugFile(DBG_COM, "ScreenRemoteControlProcess", 6, "      ChangeDesktopResolution return :%d",
                     static_cast<int>(result));
      // Success only when the screen has the size now; a size the screen
      // does not offer, and a change that did not hold, say so.
      const QString size = ScreenSizeText(a, b);
      QString tip;
      switch (result) {
        case ResolutionChange::Changed: tip = GetLocalStr(983).arg(size); break;
        case ResolutionChange::NotOffered: tip = GetLocalStr(846).arg(size); break;
        case ResolutionChange::Failed: tip = GetLocalStr(847).arg(size); break;
      }
      if (GUI_SS != nullptr) GUI_SS->SlotTipsWidget(tip, kResolutionTipSeconds, nullptr);
      break;
    }
    case DEVICE_EVENT_START_APP:
      APP_Start(0);
      LogToDebugFile(DBG_COM, "ScreenRemoteControlProcess", 6, "  APP_Start(0)");
      break;
    case DEVICE_EVENT_CLOSE_SERVICE_DIALOG:
      // Directly: a key sent to the focused window could close the user's
      // application instead.
      LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "close-window key, g_gui_nWindowOpened == %d",
                     g_gui_nWindowOpened.load());
      CloseServiceDialogs();
      break;
    case DEVICE_EVENT_NFC_NOT_WORKING:
      if (GUI_SS != nullptr) GUI_SS->SlotMessageWidget(GetLocalStr(kNfcNoticeTitle), GetLocalStr(kNfcNoticeText));
      break;
    case DEVICE_EVENT_CLIENT_LINK_NOT_OPENED: {
      // b is compared with the system's errno value for an address in use; any other error gets
      // the general text. Both texts name the port a.
      const QString text =
          b == EADDRINUSE ? GetLocalStr(kLinkPortInUseText).arg(a) : GetLocalStr(kLinkNotOpenedText).arg(a);
      if (GUI_SS != nullptr) GUI_SS->SlotMessageWidget(GetLocalStr(kLinkNoticeTitle), text);
      break;
    }
    default:
      LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "unknown device event %d (%d, %d)", code, a, b);
      break;
  }
}

// Each known reason has a whole text of its own, with the program put in for %1. None and Failed
// name no particular reason and share the general text after the switch.
QString ProgramNotStartedText(const QString& program, tessaly::files::ProgramRefusal refusal) {
  using tessaly::files::ProgramRefusal;
  switch (refusal) {
    case ProgramRefusal::Missing:
      return GetLocalStr(kProgramNotThereText).arg(program);
    case ProgramRefusal::OthersProgram:
      return GetLocalStr(kProgramOfOthersText).arg(program);
    case ProgramRefusal::OthersMayWrite:
      return GetLocalStr(kProgramOthersMayWriteText).arg(program);
    case ProgramRefusal::OthersMayReplace:
      return GetLocalStr(kProgramOthersMayReplaceText).arg(program);
    case ProgramRefusal::None:
    case ProgramRefusal::Failed:
      break;
  }
  return GetLocalStr(kProgramNotStartedText).arg(program);
}

void ShowProgramNotStartedBox(const QString& program, tessaly::files::ProgramRefusal refusal) {
  // Not modal: the service goes on serving the boards while it is shown.
  const QString text = ProgramNotStartedText(program, refusal);
  // On the heap because show returns at once and the box must outlive this call; WA_DeleteOnClose
  // then frees it. Each call opens a box of its own, so several may stand at the same time.
  auto* box = new QMessageBox(QMessageBox::Warning, GetLocalStr(kBoxTitle), text, QMessageBox::Ok);
  box->setObjectName("programNotStartedBox");
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->show();
  LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "%s", text.toLocal8Bit().constData());
}

void DizuDavidComm::SlotTipsWidget(QString text, int stay, QWidget* parent) {
  if (tipsWidget != nullptr) {
    // Deleting emits destroyed at once, so the handler connected below clears tipsWidget during
    // this line already.
    delete tipsWidget;
    tipsWidget = nullptr;
  }
  tipsWidget = new TipsWidget(text, stay, parent);
  // A tip over a window goes with that window: forget it then.
  connect(tipsWidget, &QObject::destroyed, this, [this](QObject* gone) {
    // The address is only compared, not used, as the tip is already being destroyed. The test
    // keeps the end of an older tip from clearing the pointer to a newer one. Without this
    // handler, a tip destroyed along with its parent would leave a dangling pointer for the next
    // call to delete.
    if (tipsWidget == gone) tipsWidget = nullptr;
  });
  tipsWidget->show();
}
