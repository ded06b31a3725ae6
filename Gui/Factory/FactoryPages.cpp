#include "Gui/Factory/FactoryPages.h"

#include <QApplication>
#include <QColor>
#include <QDesktopWidget>
#include <QPalette>
#include <QWidget>

#include "Base/DebugLog.h"
#include "Gui/GuiGlobals.h"
#include "Com/Hid/DeviceRequests.h"
#include "Gui/Factory/ComplexBrdCalibrate.h"
#include "Gui/Factory/HotkeyCalibrate.h"
#include "Gui/Factory/ProductionPage.h"
#include "Gui/MainWindow.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/PointDispatch.h"

bool Factory_SlotOccupied(int seq) {
  if (seq < 0 || seq >= MAX_CONNECT_NUM) return false;
  for (int n = 0;; ++n) {
    const int valid = g_cPool.GetValidSeq(n);
    if (valid < 0) return false;
    if (valid == seq) return true;
  }
}

int Factory_TestPageSlot() {
  if (Factory_SlotOccupied(gui_seqNo)) return gui_seqNo;
  return g_cPool.GetValidSeq(0);
}

int Factory_CalibrateSlot() {
  if (Factory_SlotOccupied(gui_seqNo)) return gui_seqNo;
  return Factory_SlotOccupied(0) ? 0 : -1;
}

int Factory_CalibratePort() {
  const int seq = Factory_CalibrateSlot();
  return seq >= 0 ? g_cPool.m_stConnectInfo[seq].comNo : -1;
}

void Factory_DarkPage(QWidget* page) {
  QPalette palette{QColor(Qt::black)};
  palette.setColor(QPalette::Window, Qt::black);
  page->setPalette(palette);
  page->setAutoFillBackground(true);
  page->setCursor(Qt::BlankCursor);
}

ProductionPageCalls* Factory_ProductionPage() { return GUI_SS != nullptr ? GUI_SS->burnBoardInfo : nullptr; }

namespace {

template <typename Page>
void placeOverDesktop(Page* page) {
  page->setWindowFlags(Qt::FramelessWindowHint);
  page->move(0, 0);
  const QRect desktop = QApplication::desktop()->geometry();
  page->resize(desktop.width(), desktop.height());
  page->OnInitDialog();
  page->StartFlash();
  page->show();
}

void startCalibrateSlot0(const char* function) {
  const int comNo = Factory_SlotOccupied(0) ? g_cPool.m_stConnectInfo[0].comNo : -1;
  if (comNo < 0 || Pub_StartCalibrate(comNo) != 0) {
    LogToDebugFile(DBG_GUI, function, 3, "no board in slot 0 entered calibrate state");
  }
}

}  // namespace

HotkeyCalibrate* OpenHotkeyCalibratePage() {
  auto* page = new HotkeyCalibrate(nullptr);
  if (GUI_SS != nullptr) GUI_SS->hotkeyCalibrate = page;
  placeOverDesktop(page);
  startCalibrateSlot0("CreateHotkeyCalibrate");
  return page;
}

ComplexBrdCalibrate* OpenComplexBrdCalibratePage() {
  g_nIREMSPECIAL = 1;
  EMIRHID_ChangeToDoubleMod();
  auto* page = new ComplexBrdCalibrate(nullptr);
  if (GUI_SS != nullptr) GUI_SS->complexBrdCalibrate = page;
  placeOverDesktop(page);
  const int comNo = Factory_SlotOccupied(0) ? g_cPool.m_stConnectInfo[0].comNo : -1;
  LogToDebugFile(DBG_GUI, "DealWithMultiCalibrate", 6, "Start MultiCalibrate: comNo(%d)", comNo);
  startCalibrateSlot0("DealWithMultiCalibrate");
  return page;
}
