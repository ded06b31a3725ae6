/*
 * Opens a calibration page in a fixed order: create it, give it the production-page lookup, record
 * it in the main window if there is one, show it, and only then put slot 0's board into calibrate
 * state.
 */
#include "Gui/Factory/FactoryPages.h"

#include "Base/DebugLog.h"
#include "Gui/GuiGlobals.h"
#include "Com/Hid/DeviceRequests.h"
#include "Gui/Factory/ComplexBrdCalibrate.h"
#include "Gui/Factory/HotkeyCalibrate.h"
#include "Gui/Factory/ProductionPage.h"
#include "Gui/MainWindow.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/PointDispatch.h"

// Null without a main window; otherwise whatever its burnBoardInfo holds at the time of the call.
ProductionPageCalls* Factory_ProductionPage() { return GUI_SS != nullptr ? GUI_SS->burnBoardInfo : nullptr; }

namespace {

template <typename Page>
void placeOverDesktop(Page* page) {
  // Changing the flags of a visible widget hides it in Qt, so this comes before show().
  page->setWindowFlags(Qt::FramelessWindowHint);
  Factory_CoverDesktop(page);
  page->OnInitDialog();
  page->StartFlash();
  page->show();
}

// A failure is only logged: the page is already on screen and stays open. An empty slot 0 gives
// port -1, which skips Pub_StartCalibrate.
void startCalibrateSlot0(const char* function) {
  const int comNo = Factory_SlotOccupied(0) ? g_cPool.m_stConnectInfo[0].comNo : -1;
  if (comNo < 0 || Pub_StartCalibrate(comNo) != 0) {
    LogToDebugFile(DBG_GUI, function, 3, "no board in slot 0 entered calibrate state");
  }
}

}  // namespace

HotkeyCalibrate* OpenHotkeyCalibratePage() {
  auto* page = new HotkeyCalibrate(nullptr);
  // Passes the function itself, so the production page is looked up when the lookup is called, not
  // now.
  page->setProductionPageLookup(Factory_ProductionPage);
  if (GUI_SS != nullptr) GUI_SS->hotkeyCalibrate = page;
  placeOverDesktop(page);
  startCalibrateSlot0("CreateHotkeyCalibrate");
  return page;
}

ComplexBrdCalibrate* OpenComplexBrdCalibratePage() {
  g_nIREMSPECIAL = 1;
  EMIRHID_ChangeToDoubleMod();
  auto* page = new ComplexBrdCalibrate(nullptr);
  page->setProductionPageLookup(Factory_ProductionPage);
  if (GUI_SS != nullptr) GUI_SS->complexBrdCalibrate = page;
  placeOverDesktop(page);
  const int comNo = Factory_SlotOccupied(0) ? g_cPool.m_stConnectInfo[0].comNo : -1;
  LogToDebugFile(DBG_GUI, "DealWithMultiCalibrate", 6, "Start MultiCalibrate: comNo(%d)", comNo);
  startCalibrateSlot0("DealWithMultiCalibrate");
  return page;
}
