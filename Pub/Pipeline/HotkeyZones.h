#pragma once
// Hotkeys printed on the frame outside the picture: a bar of keys on the
// left, one on the right and one along the bottom. A touch there arrives as a
// raw point outside the calibrated screen area. This module finds the key a
// raw point lies on, registers a touch on a key as the pending hotkey and,
// when the press ends, runs the key's action from the board's hotkey solution
// (a function of the service, a message to the client application, or either
// depending on whether the client application runs). It also takes the
// hardware buttons of EM boards, pen-tray events and the presses of the
// hotkey simulation dialog.
//
// Key numbers: within a bar from 0, key 0 being the key whose rectangle the
// zone words give; 48 and 49 are the two extra zones beyond the bar's ends.
// Bars (side, posFlag): 0 left, 1 right, 2 bottom; 3 no key (lookup) or a
// board button (press).
//
// Runs on the receive thread that delivered the point or released the pen,
// under the pipeline mutex (Pub/PipelineState.h; Pub_ProcessButtonData takes
// it itself), and for Pub_SimulateKeyPress on the GUI thread. The
// pending-hotkey variables are plain pipeline state under that mutex.

// The pending hotkey: the key number last registered, -1 none.
extern int g_nPreButtonNo;
// Its bar and the pixel position of its key.
extern int g_nPreButtonPosFlag;
extern int g_nPreButtonX;
extern int g_nPreButtonY;
// When the pending hotkey of an IR-path board was registered (ms).
extern int g_nPreButtomTime;

// The extra zones beyond the first and the last key of a bar.
constexpr int HOTKEY_ZONE_FIRST = 48;
constexpr int HOTKEY_ZONE_LAST = 49;
// Keys of one bar the lookup walks at most (a bar's slots in the layout).
constexpr int HOTKEY_BAR_MAX_KEYS = 50;
// The raw units a point must lie beyond a key to be in an extra zone.
constexpr int HOTKEY_ZONE_MARGIN = 20;

#include "Pub/Pipeline/PipelineState.h"

// A key found under a raw point (see Pub_GetExpressKeyNo for the fields).
struct HotkeyHit {
  int keyNo = 0;
  int side = 3;  // 3: no key
  int offX = 0, offY = 0;
  int posX = 0, posY = 0;
};
// The lookup of Pub_GetExpressKeyNo for the point's resolved slot.
HotkeyHit Pub_HotkeyAt(const PointContext& ctx, int x, int y);
// Pub_ProcessKeyPress for a point of the pipeline (its slot, pen id and pen
// type) on the key `hit`.
void Pub_ProcessKeyPress(const PointContext& ctx, const HotkeyHit& hit);

// The key under the raw point (x, y) of board comNo. side 3: no key (then
// nothing else is written). On a key: keyNo, side, the touch position inside
// the key (offX, offY, raw units) and, for the side bars, the calibrated
// point of the key's x0 edge at half its height (posX, posY; 0 on the bottom
// bar and in the extra zones).
void Pub_GetExpressKeyNo(int comNo, int x, int y, int& keyNo, int& side, int& offX, int& offY, int& posX,
                         int& posY);
// A point on a key, or a board button (posFlag 3, ButtonNo from 1): registers
// the pending hotkey, runs it at the end of an EM press, or shows it on the
// test page.
void Pub_ProcessKeyPress(int comNo, int penID, int penType, int ButtonNo, int posFlag, int offX, int offY, int posX,
                         int posY);
// Runs the action of key `key` of the board's hotkey solution. The same key
// again within 199 ms runs nothing.
void DoKeyPress(int comNo, int key);
// A hardware button of the board, numbered from 1.
void Pub_ProcessButtonData(int comNo, int ButtonNo);
// A pen-tray event: the pen taken from the tray and a further value of it.
void Pub_ProcessPentrayData(int comNo, int penSelected, int parm1);
// What became of a simulated press.
enum class SimulatedPress {
  Queued,           // its frame waits for the client application
  NoClient,         // no client application is connected
  UnknownSolution,  // no solution with that id is loaded
  NoSuchKey,        // the solution has no key with that number
  ServiceOnlyKey,   // the key is the service's alone: nothing goes to the client
  NotForClient,     // this installation passes no hotkeys to the client
  NotQueued,        // the send ring refused the frame
};
// A simulated press of button buttonID of a solution, for the client
// application (only while one is connected).
SimulatedPress Pub_SimulateKeyPress(int solutionID, int buttonID);
