#pragma once
// Desktop input made from board points and hotkey functions: pointer moves,
// left-button presses and releases, the second click of a double click, right
// clicks, wheel steps and keyboard shortcuts, posted through the desktop input
// service (Platform/DesktopInput.h).
//
// A board point here is a calibrated pair 0..65535 over the board's screen
// rectangle; its pixel is trunc(x / 65535.0 * ActScreenX + ActScreenStartX)
// (likewise y), so 65535 lands one past the rectangle's last column.
//
// Called on the device threads from the pointer pipeline, which holds its
// mutex (Pub/PipelineState.h) around every call; the globals below are plain
// pipeline state under that mutex.

#include "Pub/Pipeline/PipelineState.h"

// The pixel of the last mouse event.
extern int g_nPreX;
extern int g_nPreY;
// 1 while the simulated left button is held.
extern int g_nLeftDown;
// The same state; a move while it is set is a drag.
extern bool mouseLeftButtonDown;

// Key kinds of the key-macro tables. The generic Control, Shift and Alt kinds
// (2, 5, 8) are the modifiers the macro tables combine with letters and
// function keys.
enum en_keytype_t : int {
  KEYTYPE_LCONTROL = 0,
  KEYTYPE_RCONTROL = 1,
  KEYTYPE_CONTROL = 2,
  KEYTYPE_LSHIFT = 3,
  KEYTYPE_RSHIFT = 4,
  KEYTYPE_SHIFT = 5,
  KEYTYPE_LCOMMAND = 6,
  KEYTYPE_RCOMMAND = 7,
  KEYTYPE_ALT = 8,
  KEYTYPE_COMMAND = 9,
  KEYTYPE_LOPTION = 10,
  KEYTYPE_ROPTION = 11,
  KEYTYPE_TAB = 12,
  KEYTYPE_ESCAPE = 13,
  KEYTYPE_PAGEUP = 14,
  KEYTYPE_PAGEDOWN = 15,
  KEYTYPE_F1 = 16,
  KEYTYPE_F2 = 17,
  KEYTYPE_F3 = 18,
  KEYTYPE_F4 = 19,
  KEYTYPE_F10 = 20,
};

// Mouse operations. comNo names a registered board (nothing happens for any
// other); flag 1 takes the position from (absX, absY), any other flag reuses
// the last position: the last board point, mapped with its board's screen
// rectangle as it is now (g_nPreX/g_nPreY once that board has gone).

// A move, or a drag while the left button is held.
void SimulateMouseMove(int comNo, int absX, int absY);
// Left button down, for the working pen; nothing when the working pen has no
// pen index.
void SimulateMouseDown(int flag, int comNo, int absX, int absY);
// Left button up.
void SimulateMouseUp(int flag, int comNo, int absX, int absY);
// The second click of a double click (the first was posted before).
void SimulateMouseDClick(int flag, int comNo, int absX, int absY);
// A right click.
void SimulateMouseRight(int flag, int comNo, int absX, int absY);
// Scrolls by delta lines, positive up.
// The same operations for a point of the pipeline, whose slot is resolved
// already (ctx.seq and ctx.comNo are used).
void SimulateMouseMove(const PointContext& ctx, int absX, int absY);
void SimulateMouseDown(int flag, const PointContext& ctx, int absX, int absY);
void SimulateMouseUp(int flag, const PointContext& ctx, int absX, int absY);
void SimulateMouseDClick(int flag, const PointContext& ctx, int absX, int absY);
void SimulateMouseRight(int flag, const PointContext& ctx, int absX, int absY);
void SimulateMouseWheel(int delta);
// Placeholders for a middle button: they do nothing.
void SimulateMiddleClick(int);
void SimulateMiddleUp(int);

// Carries out hotkey function `function` (the function numbers of the hotkey
// solution file) for the board comNo: a key chord, the calibration request
// or the start of the client application.
void SimulateKeyPress(int comNo, int function);
// The key code of a key kind of the macro tables; 0 for a kind without one.
int Pub_GetKeyCode(en_keytype_t type);
// Customer key-macro tables. Ids outside a table are logged and send nothing.
void OstrabelSimulateKeyPress(int id);
// 1 after a chord, 0 otherwise.
int PellumoSimulateKeyPress(int id);
