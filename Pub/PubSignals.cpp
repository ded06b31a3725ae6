/*
 * Each post method forwards its arguments to one signal and keeps nothing, so an event emitted
 * while no slot is connected is lost. Which thread runs the slot is decided at each emission, from
 * the calling thread and the receiver's. A queued call needs every argument type known to Qt's
 * meta-type system, which is why the constructor registers the types before any post.
 */
#include "Pub/PubSignals.h"

#include <QWidget>

#include "Base/DebugLog.h"

PUBComClass PUB_SS;

PUBComClass::PUBComClass() : QObject(nullptr) {
  qRegisterMetaType<tagTestPointInfo>("TESTPOINTINFO");
  qRegisterMetaType<tagTestButtonInfo>("TESTBUTTONINFO");
  // Qt looks up a queued argument by the type name spelled in the signal, so both the typedef and
  // the struct's own name are registered.
  qRegisterMetaType<tagTestPointInfo>("tagTestPointInfo");
  qRegisterMetaType<tagTestButtonInfo>("tagTestButtonInfo");
  // The tip's parent travels through the queue as well.
  qRegisterMetaType<QWidget*>("QWidget*");
}

void PUBComClass::PostConnected(int comNo) { emit BoardConnected(comNo); }

void PUBComClass::PostDisonnected(int comNo) { emit BoardDisconnectd(comNo); }

void PUBComClass::PostGetCalibratePoint(int boardType, int x, int y) {
  emit GetCalibratePoint(boardType, x, y);
}

void PUBComClass::PostGetOriginData(int boardType, int x, int y) { emit GetOriginData(boardType, x, y); }

void PUBComClass::PostGetTestPoint(int comNo, int boardType, tagTestPointInfo info) {
  emit GetTestPoint(comNo, boardType, info);
}

void PUBComClass::PostGetTestButton(int comNo, tagTestButtonInfo info) { emit GetTestButton(comNo, info); }

void PUBComClass::PostPenLeftBoard(int comNo) { emit PenLeftBoard(comNo); }

void PUBComClass::PostDoCalibrate(int comNo) { emit DoCalibrate(comNo); }

void PUBComClass::PostQuitCalibrate(int comNo) { emit QuitCalibrate(comNo); }

void PUBComClass::PostRefreshMenu() { emit RefreshMenu(); }

void PUBComClass::PostRefreshIRGui() { emit RefreshIRGui(); }

void PUBComClass::PostRefreshCapGui() { emit RefreshCapGui(); }

void PUBComClass::PostMessageWidget(const QString& title, const QString& text) {
  // Own copies: the caller's strings may be gone before a queued delivery.
  const QString titleCopy = title;
  const QString textCopy = text;
  emit SignalMessageWidget(titleCopy, textCopy);
}

// Only the text is copied; parent travels as a bare pointer and must still exist when a queued
// slot runs.
void PUBComClass::PostTipsWidget(const QString& text, int ms, QWidget* parent) {
  const QString textCopy = text;
  emit SignalTipsWidget(textCopy, ms, parent);
}

void PUBComClass::PostFwStartWritePkg(int package) { emit SignalFwStartWritePkg(package); }

void PUBComClass::PostPcbaPcbOut() { emit SignalPcbaPcbOut(); }

void PUBComClass::PostPcbaSampleEnd() { emit SignalPcbaSampleEnd(); }

// A resolution of 1920 by 1080 travels as code 1, a 1920, b 1080.
void PUBComClass::PostDeviceEvent(int code, int a, int b) { emit SignalDeviceEvent(code, a, b); }

void PUBComClass::PostTriggeredToSetconfigAction() {
  // Logged before the emit, so the line precedes anything a directly called slot logs.
  LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "in the PostTriggeredToSetconfigAction.");
  emit SignalTriggered();
}
