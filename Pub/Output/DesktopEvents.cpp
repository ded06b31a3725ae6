#include "Pub/Output/DesktopEvents.h"

#include <climits>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "Base/DebugLog.h"
#include "Platform/DesktopInput.h"
#include "Platform/KeyMap.h"
#include "Platform/Launcher.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/ClientLink.h"
#include "Pub/Output/LocalTcpService.h"
#include "Pub/Pipeline/PipelineState.h"
#include "Pub/Pipeline/PointFilters.h"
#include "Pub/PubSignals.h"

using tessaly::platform::desktopInput;
using tessaly::platform::KeySym;
using tessaly::platform::MouseButton;
namespace vkey = tessaly::platform::vkey;

int g_nPreX = 0;
int g_nPreY = 0;
int g_nLeftDown = 0;
bool mouseLeftButtonDown = false;

namespace {

// Board units to a pixel of the board's screen rectangle. A rectangle read
// from settings or a board can be anything: the result is clamped so that
// the conversion to int stays defined.
int boardToPixel(int value, int size, int start) {
  double d = std::trunc(value / 65535.0 * size + start);
  if (!std::isfinite(d)) return start;
  if (d > INT_MAX) return INT_MAX;
  if (d < INT_MIN) return INT_MIN;
  return static_cast<int>(d);
}

// The board point the last pixel was computed from, and its slot.
struct LastPoint {
  int seq = -1;
  int absX = 0;
  int absY = 0;
};
LastPoint g_lastPoint;

// The pixel of a mouse operation on registry slot seq: false for an
// unregistered board (seq < 0). flag 1 computes the pixel from the board
// point and remembers both; any other flag reuses the last position. A pixel
// is always computed with the screen rectangle in force now: the last board
// point is mapped again while its board is registered, so that a release
// that comes after the screens changed lands where the point lies on the new
// screens, not on a pixel of the old ones.
bool pixelOf(const char* function, int flag, int seq, int comNo, int absX, int absY, int& px, int& py) {
  if (seq < 0) return false;
  if (flag == 1) g_lastPoint = {seq, absX, absY};
  const LastPoint& last = g_lastPoint;
  if (last.seq >= 0 && g_cPool.m_nSlotState[last.seq].load(std::memory_order_acquire) == 1) {
    const tagConnectInfo& c = g_cPool.m_stConnectInfo[last.seq];
    g_nPreX = boardToPixel(last.absX, c.ActScreenX, c.ActScreenStartX);
    g_nPreY = boardToPixel(last.absY, c.ActScreenY, c.ActScreenStartY);
  }
  px = g_nPreX;
  py = g_nPreY;
  LogToDebugFile(DBG_PUB, function, 6, "%s(flag=%d, comNo=%d, absX=%d, absY=%d) pixel(%d, %d)", function, flag, comNo,
                 absX, absY, px, py);
  return true;
}

// A press or release posted at a position: the pointer moves there first,
// as a window system event carries its position with it.
int buttonAt(int px, int py, MouseButton button, bool press, int clickCount) {
  int r = desktopInput().movePointer(px, py);
  if (r != 0) return r;
  return press ? desktopInput().pressButton(button, clickCount) : desktopInput().releaseButton(button, clickCount);
}

// Keys down in order, up in reverse. A chord with a key this desktop cannot
// type is not sent at all.
int sendChord(const char* function, std::initializer_list<int> codes) {
  std::vector<KeySym> keys;
  if (!tessaly::platform::keysymsForVirtualKeys(std::vector<int>(codes), keys)) return 1;
  const int r = desktopInput().sendKeyChord(keys);
  if (r != 0) LogToDebugFile(DBG_PUB, function, 3, "key chord of %zu keys not posted (%d)", keys.size(), r);
  return r;
}

int penIndexOfWorkingPen() { return GetPenID(g_nWorkPenID); }

}  // namespace

namespace {
void mouseMove(int seq, int comNo, int absX, int absY) {
  int px = 0, py = 0;
  if (!pixelOf("SimulateMouseMove", 1, seq, comNo, absX, absY, px, py)) return;
  // X turns a move with the button held into a drag by itself; the flag says
  // which one the pipeline meant.
  const int r = desktopInput().movePointer(px, py);
  if (r != 0) {
    LogToDebugFile(DBG_PUB, "SimulateMouseMove", 3, "%s not posted (%d)", mouseLeftButtonDown ? "drag" : "move", r);
  }
}
}  // namespace

void SimulateMouseMove(int comNo, int absX, int absY) { mouseMove(g_cPool.GetSeq(comNo), comNo, absX, absY); }
void SimulateMouseMove(const PointContext& ctx, int absX, int absY) { mouseMove(ctx.seq, ctx.comNo, absX, absY); }

namespace {
void mouseDown(int flag, int seq, int comNo, int absX, int absY) {
  int px = 0, py = 0;
  if (!pixelOf("SimulateMouseDown", flag, seq, comNo, absX, absY, px, py)) return;
  const int pen = penIndexOfWorkingPen();
  if (pen <= 0 || pen >= PUB_MAX_PEN_NUM) return;
  g_nPenState[seq][pen] = 1;
  if (buttonAt(px, py, MouseButton::Left, true, 1) == 0) {
    mouseLeftButtonDown = true;
    g_nLeftDown = 1;
  }
}
}  // namespace

void SimulateMouseDown(int flag, int comNo, int absX, int absY) { mouseDown(flag, g_cPool.GetSeq(comNo), comNo, absX, absY); }
void SimulateMouseDown(int flag, const PointContext& ctx, int absX, int absY) { mouseDown(flag, ctx.seq, ctx.comNo, absX, absY); }

namespace {
void mouseUp(int flag, int seq, int comNo, int absX, int absY) {
  int px = 0, py = 0;
  if (!pixelOf("SimulateMouseUp", flag, seq, comNo, absX, absY, px, py)) return;
  const int pen = penIndexOfWorkingPen();
  if (pen >= 0 && pen < PUB_MAX_PEN_NUM) g_nPenState[seq][pen] = 3;
  if (buttonAt(px, py, MouseButton::Left, false, 1) == 0) {
    mouseLeftButtonDown = false;
    g_nLeftDown = 0;
  }
}
}  // namespace

void SimulateMouseUp(int flag, int comNo, int absX, int absY) { mouseUp(flag, g_cPool.GetSeq(comNo), comNo, absX, absY); }
void SimulateMouseUp(int flag, const PointContext& ctx, int absX, int absY) { mouseUp(flag, ctx.seq, ctx.comNo, absX, absY); }

namespace {
void mouseDClick(int flag, int seq, int comNo, int absX, int absY) {
  int px = 0, py = 0;
  if (!pixelOf("SimulateMouseDClick", flag, seq, comNo, absX, absY, px, py)) return;
  // Click count 2: the backend makes sure a desktop client counts exactly
  // one double click. The release follows only a posted press.
  if (buttonAt(px, py, MouseButton::Left, true, 2) == 0) desktopInput().releaseButton(MouseButton::Left, 2);
  mouseLeftButtonDown = false;
  g_nLeftDown = 0;
}
}  // namespace

void SimulateMouseDClick(int flag, int comNo, int absX, int absY) { mouseDClick(flag, g_cPool.GetSeq(comNo), comNo, absX, absY); }
void SimulateMouseDClick(int flag, const PointContext& ctx, int absX, int absY) { mouseDClick(flag, ctx.seq, ctx.comNo, absX, absY); }

namespace {
void mouseRight(int flag, int seq, int comNo, int absX, int absY) {
  int px = 0, py = 0;
  if (!pixelOf("SimulateMouseRight", flag, seq, comNo, absX, absY, px, py)) return;
  if (buttonAt(px, py, MouseButton::Right, true, 1) == 0) desktopInput().releaseButton(MouseButton::Right, 1);
  mouseLeftButtonDown = false;
  g_nLeftDown = 0;
}
}  // namespace

void SimulateMouseRight(int flag, int comNo, int absX, int absY) { mouseRight(flag, g_cPool.GetSeq(comNo), comNo, absX, absY); }
void SimulateMouseRight(int flag, const PointContext& ctx, int absX, int absY) { mouseRight(flag, ctx.seq, ctx.comNo, absX, absY); }

void SimulateMouseWheel(int delta) {
  desktopInput().scrollWheel(delta);
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "SimulateMouseWheel(%d)", delta);
}

void SimulateMiddleClick(int) {}

void SimulateMiddleUp(int) {}

void SimulateKeyPress(int comNo, int function) {
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "SimulateKeyPress(comNo=%d, function=%d)", comNo, function);
  switch (function) {
    case 0:  // UNDO
      sendChord(__FUNCTION__, {vkey::kCommand, vkey::kZ});
      break;
    case 1:  // PAGEDOWN
      sendChord(__FUNCTION__, {vkey::kPageDown});
      break;
    case 2:  // PAGEUP
      sendChord(__FUNCTION__, {vkey::kPageUp});
      break;
    case 3:  // COPY
      sendChord(__FUNCTION__, {vkey::kCommand, vkey::kC});
      break;
    case 4:  // CUT
      sendChord(__FUNCTION__, {vkey::kCommand, vkey::kX});
      break;
    case 5:  // PASTE
      sendChord(__FUNCTION__, {vkey::kCommand, vkey::kV});
      break;
    case 6:  // ENTER
      sendChord(__FUNCTION__, {vkey::kReturn});
      break;
    case 7:  // TAB
      sendChord(__FUNCTION__, {vkey::kTab});
      break;
    case 8:  // ESC
      sendChord(__FUNCTION__, {vkey::kEscape});
      break;
    case 9:  // BACKSPACE
      sendChord(__FUNCTION__, {vkey::kDelete});
      break;
    case 10:  // ALT+F4: the GUI closes its own open dialog; keys could reach the user's application
      PUB_SS.PostDeviceEvent(DEVICE_EVENT_CLOSE_SERVICE_DIALOG, 0, 0);
      break;
    case 11:  // CALIBRATE: the GUI opens the screen assignment, from which calibration starts
      PUB_SS.PostDoCalibrate(comNo);
      break;
    case 12:  // REDO
      sendChord(__FUNCTION__, {vkey::kCommand, vkey::kY});
      break;
    case 13:  // STARTAPP
      if (g_nAppRunning != 1) APP_Start(0);
      break;
    case 18:
      sendChord(__FUNCTION__, {vkey::kCommand, vkey::kF3});
      break;
    case 40:
      sendChord(__FUNCTION__, {vkey::kCommand, vkey::kP});
      break;
    case 41:
      sendChord(__FUNCTION__, {vkey::kCommand, vkey::kA});
      break;
    default:  // 14..17 are carried out elsewhere; other numbers have no action
      break;
  }
}

int Pub_GetKeyCode(en_keytype_t type) {
  switch (type) {
    case KEYTYPE_LCONTROL:
    case KEYTYPE_RCONTROL:
    case KEYTYPE_CONTROL:
      return vkey::kControl;
    case KEYTYPE_LSHIFT:
    case KEYTYPE_RSHIFT:
    case KEYTYPE_SHIFT:
      return vkey::kShift;
    case KEYTYPE_LCOMMAND:
    case KEYTYPE_RCOMMAND:
    case KEYTYPE_COMMAND:
      return vkey::kCommand;
    case KEYTYPE_ALT:
    case KEYTYPE_LOPTION:
    case KEYTYPE_ROPTION:
      return vkey::kOption;
    case KEYTYPE_TAB:
      return vkey::kTab;
    case KEYTYPE_ESCAPE:
      return vkey::kEscape;
    case KEYTYPE_PAGEUP:
      return vkey::kPageUp;
    case KEYTYPE_PAGEDOWN:
      return vkey::kPageDown;
    case KEYTYPE_F1:
      return vkey::kF1;
    case KEYTYPE_F2:
      return vkey::kF2;
    case KEYTYPE_F3:
      return vkey::kF3;
    case KEYTYPE_F4:
      return vkey::kF4;
    case KEYTYPE_F10:
      return vkey::kF10;
  }
  return 0;
}

void OstrabelSimulateKeyPress(int id) {
  if (id < 0 || id > 9) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "nFunctionID(%d) invalid", id);
    return;
  }
  sendChord(__FUNCTION__, {vkey::kControl, vkey::kCommand, vkey::kShift, tessaly::platform::virtualKeyOfDigit(id)});
}

int PellumoSimulateKeyPress(int id) {
  if (id < 0 || id > 14) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "nFunctionID(%d) invalid", id);
    return 0;
  }
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "in");
  const int ctrl = Pub_GetKeyCode(KEYTYPE_CONTROL);
  const int alt = Pub_GetKeyCode(KEYTYPE_ALT);
  const int shift = Pub_GetKeyCode(KEYTYPE_SHIFT);
  int r = 1;
  switch (id) {
    case 0:
      r = sendChord(__FUNCTION__, {Pub_GetKeyCode(KEYTYPE_ESCAPE)});
      break;
    case 1:
    case 2:
    case 3:
    case 4:
      r = sendChord(__FUNCTION__, {ctrl, alt, shift, Pub_GetKeyCode(static_cast<en_keytype_t>(KEYTYPE_F1 + id - 1))});
      break;
    case 5:
      r = sendChord(__FUNCTION__, {ctrl, vkey::kZ});
      break;
    case 6:
      r = sendChord(__FUNCTION__, {ctrl, vkey::kY});
      break;
    case 7:
      r = sendChord(__FUNCTION__, {Pub_GetKeyCode(KEYTYPE_LOPTION)});
      break;
    case 8:
      r = sendChord(__FUNCTION__, {ctrl, vkey::kP});
      break;
    case 9:
      r = sendChord(__FUNCTION__, {Pub_GetKeyCode(KEYTYPE_PAGEUP)});
      break;
    case 10:
      r = sendChord(__FUNCTION__, {Pub_GetKeyCode(KEYTYPE_PAGEDOWN)});
      break;
    case 11:  // the web browser: the desktop's default one
      if (tessaly::platform::launcher().openBrowser(QString()) != 0) {
        LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "the web browser could not be started");
      }
      return 0;
    case 12:
      r = sendChord(__FUNCTION__, {alt, Pub_GetKeyCode(KEYTYPE_TAB)});
      break;
    case 13:
      r = sendChord(__FUNCTION__, {ctrl, alt, shift, Pub_GetKeyCode(KEYTYPE_F10)});
      break;
    case 14:
      PUB_SS.PostTriggeredToSetconfigAction();
      return 0;
  }
  // A chord that was not posted is not reported as done.
  return r == 0 ? 1 : 0;
}
