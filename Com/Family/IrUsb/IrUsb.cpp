#include "Com/Family/IrUsb/IrUsb.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Base/ThreadTable.h"
#include "Com/Family/BoardEndOwed.h"
#include "Com/Family/BoardRegistration.h"
#include "Com/Family/IrSerial/IrReportDecode.h"
#include "Com/Family/IrSerial/IrSerial.h"
#include "Com/Family/PipelineSink.h"
#include "Com/Family/ReceiveEngine.h"
#include "Com/Hid/DeviceRequests.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Com/Transport/USBDevice.h"
#include "Platform/Pause.h"
#include "Pub/BoardConnection.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/TouchGestures.h"

namespace {

// One handshake step, tried twice with 25 ms between; a stop ends the tries.
template <typename Step>
bool twice(Step step, const char* failText) {
  if (step() == 0) return true;
  if (tessaly::platform::exchangePause(25)) return false;
  if (failText != nullptr) LogToDebugFile(DBG_COM, "IRUSB_HandShake", 3, "%s", failText);
  return step() == 0;
}

// The handshake; from the start command on, owed (when given) holds the
// board's end: a failure settles it before the pipe closes, a stop leaves
// that to the caller, which closes.
int handShake(USBDevice* dev, tagConnectInfo* info, BoardEndOwed* owed) {
  static const char* f = "IRUSB_HandShake";
  if (dev == nullptr || info == nullptr) return 1;
  LogToDebugFile(DBG_COM, f, 6, "Begin!");
  auto fail = [&](const char* text) {
    if (text != nullptr) LogToDebugFile(DBG_COM, f, 3, "%s", text);
    if (owed != nullptr) owed->settle();
    dev->CloseUSB();
    return 1;
  };
  if (!twice([&] { return dev->CMD_Stop(); }, "CMD_Stop Error!")) return fail(nullptr);
  LogToDebugFile(DBG_COM, f, 3, "CMD_Stop OK!");
  if (tessaly::platform::exchangePause(25)) return fail(nullptr);
  if (!twice([&] { return dev->CMD_GetVer(info); }, nullptr)) return fail("CMD_GetVer Error!");
  LogToDebugFile(DBG_COM, f, 3, "CMD_GetVer OK!");
  if (tessaly::platform::exchangePause(25)) return fail(nullptr);
  if (!twice([&] { return dev->CMD_Detect(); }, nullptr)) return fail("CMD_Detect Error.");
  LogToDebugFile(DBG_COM, f, 3, "CMD_Detect OK!");
  if (tessaly::platform::exchangePause(25)) return fail(nullptr);
  // The start changes the board's mode: its end is owed from the frame.
  auto start = [&] {
    bool sent = false;
    const int r = dev->CMD_Start(&sent);
    if (sent && owed != nullptr) owed->modeChanged();
    return r;
  };
  if (!twice(start, nullptr)) {
    if (tessaly::platform::exchangeStopped()) return 1;
    return fail("CMD_Start Error.");
  }
  LogToDebugFile(DBG_COM, f, 3, "CMD_Start OK!");
  tessaly::platform::exchangePause(25);
  LogToDebugFile(DBG_COM, f, 6, "End.");
  return 0;
}

}  // namespace

int IRUSB_HandShake(USBDevice* dev, tagConnectInfo* info) {
  // A caller of its own closes the pipe, the end with it.
  return handShake(dev, info, nullptr);
}

void IRUSB_SendEnd(USBDevice* dev) {
  tessaly::platform::exchangePause(25);
  dev->CMD_Stop();
  tessaly::platform::exchangePause(1);
}

namespace {

// The rate command over the bulk pipe: rates from 1, its answer awaited for
// the read window (a stop ends the wait).
int writeRate(void* dev, const std::uint8_t* bytes, int len) {
  return static_cast<USBDevice*>(dev)->WriteUSB(bytes, len);
}
bool readRate(void* dev, std::uint8_t* reply, int len) {
  return static_cast<USBDevice*>(dev)->ReadWithin(reply, len, Pub_GetCurrentTimeClick() + IRUSB_READ_WAIT_MS) > 0;
}
const IrRateLine kUsbRates = {"IRUSB_SetParamRate", 1, writeRate, readRate};

}  // namespace

int IRUSB_Scan(int slot) {
  static const char* f = "IRUSB_Scan";
  if (g_cPool.m_nTotalNum.load() >= g_nTotalConnectNum) {
    LogToDebugFile(DBG_COM, f, 3, "reach max connect num [%d]", g_nTotalConnectNum);
    return 1;
  }
  tagConnectInfo info{};
  tagHotKeyInfo keys{};
  tagFreqInfo freq{};
  char name[16];
  std::snprintf(name, sizeof name, "%d", slot);
  USBDevice dev;
  if (dev.OpenUSB(name) < 0) {
    const int e = errno;
    LogToDebugFile(DBG_COM, f, 3, "Open USB %s failled with errno(%d)(%s)!", name, e, std::strerror(e));
    dev.CloseUSB();
    return 1;
  }
  LogToDebugFile(DBG_COM, f, 6, "OpenUSB(%s) OK", name);
  // The end goes out on the scan's pipe, opened again for it once given up.
  BoardEndOwed owed([&dev, &name] {
    if (!dev.IsOpenUSB() && dev.OpenUSB(name) < 0) return;
    IRUSB_SendEnd(&dev);
  });
  if (handShake(&dev, &info, &owed) != 0) {
    owed.settle();
    dev.CloseUSB();
    LogToDebugFile(DBG_COM, f, 3, "IRUSB_HandShake failed.");
    return 1;
  }
  LogToDebugFile(DBG_COM, f, 6, "IRUSB_HandShake OK");

  info.comNo = slot + IRUSB_COMNO_BASE;
  info.baudrate = 0;
  IR_FillRecord(info, keys, WIRE_USB, 500, name);

  // Until its thread runs, every way the board is given up ends it.
  if (Family_ConnectStopped(f, name)) {
    owed.settle();
    dev.CloseUSB();
    return 1;
  }
  if (Pub_BoardConnected(info, keys, freq) != 0) {
    owed.settle();
    dev.CloseUSB();
    return 0;
  }
  tagConnectInfo* record = Family_RegisteredRecord(info.comNo, f, "connect pool get invalid number(%d)");
  if (record == nullptr) {
    owed.settle();
    dev.CloseUSB();
    return 1;
  }
  // The slot is given up before the thread opens it again.
  dev.CloseUSB();
  if (Family_StartReceiveThread(record, IRUSB_ThreadFn, f, "IRUSB_ThreadFn create failed") != 0) {
    owed.settle();
    dev.CloseUSB();
    return 1;
  }
  owed.handOver();
  return 0;
}

namespace {

const char* const kThreadName = "IRUSB_ThreadFn";
constexpr int kReportLen = 8;

// The thread's own objects, on its stack (the engine's transport).
struct IrUsbRun {
  USBDevice dev;
  PipelineSink sink;
  bool oldLayout = false;
  int errors = 0;
  bool stopBoard = true;
  bool ratesSent = false;
  std::uint8_t oldPen = 0;
};

IrUsbRun& usbOf(ReceiveRun& run) { return *static_cast<IrUsbRun*>(run.transport); }

bool openIrUsb(ReceiveRun& run) {
  IrUsbRun& usb = usbOf(run);
  usb.oldLayout = run.subType == IRUSB_OLD_LAYOUT_SUBTYPE;
  char name[16];
  std::snprintf(name, sizeof name, "%.15s", run.name);
  if (usb.dev.OpenUSB(name) < 0) {
    LogToDebugFile(DBG_COM, kThreadName, 3, "[%d]openUSB(%s) failed.", run.comNo, name);
    tessaly::platform::exchangePause(25);
    usb.dev.CloseUSB();
    return false;
  }
  // The loop sleeps on the pipe's input descriptor: it wakes when a report
  // waits, the board goes, or the bell rings.
  run.descriptor = usb.dev.InputDescriptor();
  if (run.descriptor < 0) {
    LogToDebugFile(DBG_COM, kThreadName, 3, "[%d]no input descriptor for USB %s.", run.comNo, name);
    usb.dev.CloseUSB();
    return false;
  }
  LogToDebugFile(DBG_COM, kThreadName, 0, "[%d] m_Usb_OpenUSB OK( %04x )", run.comNo, run.subType);
  return true;
}

void closeIrUsb(ReceiveRun& run) { usbOf(run).dev.CloseUSB(); }

// A read that takes what has come: the loop sleeps on the pipe's descriptor,
// never in a read (a read's wait would be a second sleep per report and hold
// a stop off until it ends).
constexpr int kTakeWaitingMs = 0;

void passIrUsb(ReceiveRun& run, bool running) {
  IrUsbRun& usb = usbOf(run);
  LogToDebugFile(DBG_COM, kThreadName, 0, "[%d] Status nStatus = %04d,nDataCount = %04d,nErr = %04d", run.comNo,
                 __atomic_load_n(&run.info.nStatus, __ATOMIC_ACQUIRE), 0, usb.errors);
  const char* giveUpLog = "Pub_PenLeftBoard, [%d]have no patient on so much error data.";
  if (running) IR_GiveUpOnErrors(run, usb.errors, IRUSB_MAX_ERRORS, 3, giveUpLog, usb.stopBoard);
}

int readIrUsb(ReceiveRun& run, ReceivePiece& piece) {
  IrUsbRun& usb = usbOf(run);
  IR_ServeRates(usb.ratesSent, false, kUsbRates, &usb.dev);
  if (usb.dev.ReadUSB(piece, kReportLen, kTakeWaitingMs) > 0) return kReportLen;
  // A removed board's slot was closed: every read brings a cleared report,
  // which fails to decode, until the errors end the thread.
  return usb.dev.IsOpenUSB() ? 0 : kReportLen;
}

PieceResult decodeIrUsb(ReceiveRun& run, ReceivePiece& buffer, int) {
  IrUsbRun& usb = usbOf(run);
  const char* f = kThreadName;
  const int comNo = run.comNo;
  double x = 0, y = 0;
  int code = 0;
  std::uint8_t flag = 0;
  const int st = usb.oldLayout ? IRUSB_PressOldXYPos8(usb.oldPen, buffer, kReportLen, &x, &y, &code, &flag)
                               : IRUSB_PressXYPos8(usb.oldPen, buffer, kReportLen, &x, &y, &code, &flag);
  PieceResult result;
  if (st < 0) {
    LogToDebugFile(DBG_COM, f, 3, "[%d]IRUSB_PressXYPos8 return -1", comNo);
    ++usb.errors;
    result.data = false;
    return result;
  }
  LogToDebugFile(DBG_COM, f, 6, "[%d]IRUSB_PressXYPos8 return nPenStatus(%d)-(%s).", comNo, st,
                 COM_HexForLog(buffer, 15));
  usb.errors = 0;
  const int dx = static_cast<int>(std::trunc(x * 100)), dy = static_cast<int>(std::trunc(y * 100));
  if (st == IRREPORT_TOUCH) {
    usb.sink.point({comNo, 1, PEN_CONTACT, dx, dy, 0, 0, 0, 0});
  } else if (st == IRREPORT_HOVER) {
    // The hover's point kind is the pipeline's type 8.
    usb.sink.point({comNo, 1, PEN_ROVER, dx, dy, 0, 0, 0, 0});
  } else if (st == IRREPORT_OTHER) {
    usb.sink.point({comNo, 1, PEN_ERASER, dx, dy, 0, 0, 0, 0});
  } else if (st == IRREPORT_KEY) {
    LogToDebugFile(DBG_COM, f, 6, "pentray Pub_PenLeftBoard2222");
    Pub_PenLeftBoard(comNo, 0, 0, PENLEFT_RECEIVE_THREAD);
    if (code != 0) usb.sink.penTray(comNo, IR_PenTraySlot(code), code);
  } else {
    LogToDebugFile(DBG_COM, f, 6, "Pub_PenLeftBoard4444");
    Pub_PenLeftBoard(comNo, 0, 0, PENLEFT_RECEIVE_THREAD);
  }
  return result;
}

void finishIrUsb(ReceiveRun& run) {
  IrUsbRun& usb = usbOf(run);
  // The quit ends the pauses; the stop command still goes out.
  if (usb.stopBoard)
    IRUSB_SendEnd(&usb.dev);
  else
    tessaly::platform::exchangePause(1);
}

ReceiveFamily irUsbTable() {
  ReceiveFamily f =
      IR_ReceiveTable(kThreadName, {passIrUsb, openIrUsb, closeIrUsb, readIrUsb, decodeIrUsb, nullptr, finishIrUsb});
  // A quiet board stays connected: its pens go up by its own reports, not by
  // time, and no timer runs.
  f.penLeftLog = nullptr;
  f.silenceMs = 0;
  return f;
}

const ReceiveFamily kIrUsb = irUsbTable();

}  // namespace

void* IRUSB_ThreadFn(void* arg) { return ReceiveEngine_EntryOver<IrUsbRun>(kIrUsb, arg); }
