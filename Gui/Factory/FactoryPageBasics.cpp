/*
 * Picks the registry slot a factory page works on and gives the page its look and place. The slot
 * lookups keep no result: each call asks the pool again through Factory_SlotOccupied, so an answer
 * may change as boards come and go.
 */
#include "Gui/Factory/FactoryPageBasics.h"

#include <QColor>
#include <QPalette>
#include <QWidget>

#include "Gui/GuiGlobals.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/ScreenGeometry.h"

bool Factory_SlotOccupied(int seq) {
  if (seq < 0 || seq >= MAX_CONNECT_NUM) return false;
  // A negative answer ends the list: if the pool yields 0, 2, then -1, seq 2 matches at n = 1 and
  // seq 1 gives false at n = 2.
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

void Factory_CoverDesktop(QWidget* page) {
  const QRect desktop = tessaly::currentDesktop();
  page->move(0, 0);
  page->resize(desktop.width(), desktop.height());
}

void Factory_DarkPage(QWidget* page) {
  QPalette palette{QColor(Qt::black)};
  palette.setColor(QPalette::Window, Qt::black);
  page->setPalette(palette);
  page->setAutoFillBackground(true);
  page->setCursor(Qt::BlankCursor);
}
