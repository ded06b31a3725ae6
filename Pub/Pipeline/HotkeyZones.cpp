/*
 * Finds which printed key of a board's left, right or bottom hotkey bar lies under a point, and
 * turns key contacts, board buttons and pen-tray reports into simulated keystrokes or messages to
 * the client application. A lookup works in uncalibrated board coordinates and yields a key
 * number, a side and offsets, which the key-press step renumbers for second bars and second
 * boards. Contacts are remembered in the g_nPreButton globals, one set for all boards and pens. On
 * the EM path the pen-up report runs the remembered key through DoKeyPress, so a contact has to
 * come first; on the other path only the contact is recorded here. DoKeyPress then uses the
 * solution table to choose between a local keystroke, the client and starting the client.
 */
#include "Pub/Pipeline/HotkeyZones.h"

#include <climits>
#include <cmath>
#include <mutex>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/ClientLink.h"
#include "Pub/Output/DesktopEvents.h"
#include "Pub/Output/ScreenGeometry.h"
#include "Pub/Pipeline/CalibrationMapping.h"
#include "Pub/Pipeline/PipelineState.h"
#include "Pub/PubSignals.h"
#include "Settings/HotkeySolutionFile.h"

// -1 means that no key has been remembered yet; the EM release path checks for it before running a
// key.
int g_nPreButtonNo = -1;
int g_nPreButtonPosFlag = 0;
// Screen pixels of the remembered key, not of the pen; they go to the client together with the
// button number.
int g_nPreButtonX = 0;
int g_nPreButtonY = 0;
// Time of the first contact on the remembered key. Further contacts on the same key leave it
// alone, so it measures how long the key is held.
int g_nPreButtomTime = 0;

namespace {

constexpr int kSideLeft = 0;
constexpr int kSideRight = 1;
constexpr int kSideBottom = 2;
// The lookup returns 3 for "no key", while the key-press step reads 3 as "board button". A caller
// must therefore drop a hit with side 3 instead of passing it on.
constexpr int kSideNone = 3;

// Zone words may come from any calibration: the rectangle is walked in 64-bit
// so that stepping it along a bar never overflows.
struct KeyRect {
  // x0 and y0 are meant to be the smaller coordinates whichever way the board's axes run;
  // lookupKey swaps the zone words to get there.
  long long x0, y0, x1, y1;
};

// Saturates instead of wrapping, because the 64-bit rectangle can lie outside the int range.
int clampToInt(long long v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Converting a double outside the int range is undefined, so NaN and infinity give 0 and large
// values saturate. Truncation goes towards zero: -2.7 gives -2.
int truncToInt(double d) {
  d = std::trunc(d);
  if (!std::isfinite(d)) return 0;
  if (d > INT_MAX) return INT_MAX;
  if (d < INT_MIN) return INT_MIN;
  return static_cast<int>(d);
}

// The words of one bar of the hotkey record.
struct BarWords {
  int count;
  int l, t, r, b;
  // Key size plus the gap to the next key: height 300 and interval 20 give 320. It is summed in 64
  // bits because both words come from the record unchecked.
  long long step;  // pitch along the bar
  int off;         // drift across the bar per key
};

// A side other than left or right gets the words of the bottom bar.
BarWords barWords(const tagHotKeyInfo& h, int side) {
  switch (side) {
    case kSideLeft:
      return {h.nHasLeftKey, h.nLeftL, h.nLeftT, h.nLeftR, h.nLeftB,
              static_cast<long long>(h.nLeftHeight) + h.nLeftInterval, h.nLeftOff};
    case kSideRight:
      return {h.nHasRightKey, h.nRightL, h.nRightT, h.nRightR, h.nRightB,
              static_cast<long long>(h.nRightHeight) + h.nRightInterval, h.nRightOff};
    default:
      return {h.nHasLevelKey, h.nLevelL, h.nLevelT, h.nLevelR, h.nLevelB,
              static_cast<long long>(h.nLevelWidth) + h.nLevelInterval, h.nLevelOff};
  }
}

// All four edges belong to the key. Where two keys touch, the one tested first, with the lower
// number, wins.
bool onKey(const KeyRect& k, int x, int y) { return k.x0 <= x && x <= k.x1 && k.y0 <= y && y <= k.y1; }

// The extra zones: along the bar at least the margin past the key, across it
// at least the margin outwards from the key's edge that faces the middle of
// the screen, unbounded towards the bezel.
bool inExtraZone(int side, int zone, const KeyRect& k, bool rl, bool ud, int x, int y) {
  // Example with a margin of 50, a left bar, both direction flags set and a key spanning x
  // 100..500, y 1000..1300: the first zone is x <= 450 and y <= 950, the last zone x <= 450 and y
  // >= 1350.
  const long long m = HOTKEY_ZONE_MARGIN;
  bool xs = false;
  bool ys = false;
  if (side == kSideBottom) {
    ys = ud ? y >= k.y0 + m : y <= k.y1 - m;
    if (zone == HOTKEY_ZONE_FIRST) {
      xs = rl ? x <= k.x0 - m : x >= k.x1 + m;
    } else {
      xs = rl ? x >= k.x1 + m : x <= k.x0 - m;
    }
  } else {
    if (side == kSideLeft) {
      xs = rl ? x <= k.x1 - m : x >= k.x0 + m;
    } else {
      xs = rl ? x >= k.x0 + m : x <= k.x1 - m;
    }
    if (zone == HOTKEY_ZONE_FIRST) {
      ys = ud ? y <= k.y0 - m : y >= k.y1 + m;
    } else {
      ys = ud ? y >= k.y1 + m : y <= k.y0 - m;
    }
  }
  return xs && ys;
}

// The bend of a side bar on boards whose keys follow a bow: key i shifts
// across y by a share of MidOff rising to the full value at key 12.
long long bowShift(int i, long long midOff) {
  // With midOff 120, key 6 shifts by 60, key 12 by 120 and key 18 by 60 again. The product is
  // formed before the division, so small bends are not rounded away early.
  if (i <= 11) return (i * midOff) / 12;
  if (i == 12) return midOff;
  return ((24LL - i) * midOff) / 12;
}

// First row of the solution table whose entry 0 names the solution; -1 none.
int solutionRow(int solution) {
  // Callers index the table with the result, so they have to test for -1 first.
  for (int r = 0; r < kXmlSolutionsMax; ++r) {
    if (g_strXMLInfo[r][0].solutionID == solution) return r;
  }
  return -1;
}

// Pixel of a calibrated key position (the divisor here is 65536).
int keyPixel(int value, int size, int start) { return truncToInt(value / 65536.0 * size + start); }

// The last key DoKeyPress ran, and when: a key runs once per press even
// when its release is reported twice.
std::mutex g_doKeyMutex;
int l_preButton = -1;
int l_preTime = 0;

}  // namespace

namespace {

// The lookup for registry slot seq; the hit's side stays 3 when no key is
// there.
void lookupKey(int seq, int x, int y, int& keyNo, int& side, int& offX, int& offY, int& posX, int& posY) {
  // Set before the early returns so that side is valid on every path. keyNo is written only on a
  // hit, and the offsets stay untouched when a precondition below fails, so callers must look at
  // side first.
  side = kSideNone;
  if (seq < 0) return;
  const int hotkeyFlag = g_strForceKey.hotkeyFlag;
  if (hotkeyFlag == 0) return;
  tagHotKeyInfo h;
  if (g_cPool.GetHotkeyInfo(seq, h) != 0) return;
  // An express key of 0 means that the board has no solution to look up; key type 1 is left out of
  // this lookup as well.
  if (h.expressKey == 0 || h.nKeyType == 1) return;
  tagCalMapInfo cal;
  if (g_cPool.GetCalInfo(seq, cal) != 0 || cal.IsCalibrateOK == 0) return;

  posX = posY = offX = offY = 0;
  const bool rl = cal.nRLFlag == 1;
  const bool ud = cal.nUDFlag == 1;
  const bool extraZones = hotkeyFlag == 2;
  const bool bowed = g_cPool.m_stConnectInfo[seq].boardType == BOARD_PS && h.expressKey == 3;

  // The bars are tried left, right, bottom and the first hit ends the search. Within a bar the
  // order is first zone, keys, last zone.
  for (int bar = kSideLeft; bar <= kSideBottom; ++bar) {
    const BarWords w = barWords(h, bar);
    if (w.count <= 0) continue;
    // A bar without a zone has no keys and no extra zones to find: its edge
    // words would make the extra-zone tests cover nearly the whole board.
    if (w.l == HOTKEY_BAR_NO_ZONE && w.t == HOTKEY_BAR_NO_ZONE && w.r == HOTKEY_BAR_NO_ZONE &&
        w.b == HOTKEY_BAR_NO_ZONE)
      continue;
    int count = w.count;
    if (count > HOTKEY_BAR_MAX_KEYS) {
      LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "bar %d: %d keys, only %d looked at", bar, count, HOTKEY_BAR_MAX_KEYS);
      // The last zone is then measured from the last key looked at, not from the last key the
      // record claims.
      count = HOTKEY_BAR_MAX_KEYS;
    }

    KeyRect rect;
    // Without the direction flag the axis runs the other way and the R word is the smaller one: L
    // = 900 and R = 500 give x0 = 500 and x1 = 900. The same holds for T and B.
    rect.x0 = rl ? w.l : w.r;
    rect.x1 = rl ? w.r : w.l;
    rect.y0 = ud ? w.t : w.b;
    rect.y1 = ud ? w.b : w.t;

    long long midOff = 0;
    // The bend is the distance of the bar's middle calibration point from the average of its two
    // neighbours: y values 5100 against 4900 and 5000 give 150. The bottom bar is taken as
    // straight.
    if (bowed && bar != kSideBottom) {
      const tagPoint* p = cal.CalPoints;
      midOff = bar == kSideLeft ? truncToInt(p[15].y - (static_cast<double>(p[9].y) + p[10].y) / 2.0)
                                : truncToInt(p[16].y - (static_cast<double>(p[11].y) + p[12].y) / 2.0);
    }

    if (extraZones && inExtraZone(bar, HOTKEY_ZONE_FIRST, rect, rl, ud, x, y)) {
      keyNo = HOTKEY_ZONE_FIRST;
      side = bar;
      return;
    }

    KeyRect key = rect;
    for (int i = 0; i < count; ++i) {
      // The bend goes into a copy, while rect keeps the straight position. Shifting rect itself
      // would add up the bends of all earlier keys.
      key = rect;
      const long long inc = bowShift(i, midOff);
      key.y0 += inc;
      key.y1 += inc;
      if (onKey(key, x, y)) {
        keyNo = i;
        side = bar;
        // Offsets count from the L and T edges in either axis direction: with L = 900, R = 500 and
        // x = 850 the result is 50.
        offX = clampToInt(rl ? x - key.x0 : key.x1 - x);
        offY = clampToInt(ud ? y - key.y0 : key.y1 - y);
        // Side bars also report where the key sits on the screen: the middle of its x0 edge, sent
        // through the calibration mapping. For the bottom bar posX and posY stay 0.
        if (bar != kSideBottom) {
          const tagPoint in{clampToInt(key.x0), clampToInt((key.y0 + key.y1) / 2)};
          tagPoint out{0, 0};
          Pub_PureMapSlot(seq, in, out);
          posX = out.x;
          posY = out.y;
        }
        return;
      }
      if (i == count - 1) break;  // the zone-49 test uses the last key as tested
      if (bar == kSideBottom) {
        // The pitch follows the direction flag along the bar, while the drift is added with its
        // own sign.
        rect.x0 += rl ? w.step : -w.step;
        rect.x1 += rl ? w.step : -w.step;
        rect.y0 += w.off;
        rect.y1 += w.off;
      } else {
        rect.y0 += ud ? w.step : -w.step;
        rect.y1 += ud ? w.step : -w.step;
        rect.x0 += w.off;
        rect.x1 += w.off;
      }
    }

    if (extraZones && inExtraZone(bar, HOTKEY_ZONE_LAST, key, rl, ud, x, y)) {
      keyNo = HOTKEY_ZONE_LAST;
      side = bar;
      return;
    }
  }
}

}  // namespace

// For callers that have already resolved the slot; the board number is not looked up again.
HotkeyHit Pub_HotkeyAt(const PointContext& ctx, int x, int y) {
  HotkeyHit h;
  lookupKey(ctx.seq, x, y, h.keyNo, h.side, h.offX, h.offY, h.posX, h.posY);
  return h;
}

void Pub_GetExpressKeyNo(int comNo, int x, int y, int& keyNo, int& side, int& offX, int& offY, int& posX,
                         int& posY) {
  // An unknown board number gives a negative slot, which the lookup answers with side 3.
  lookupKey(g_cPool.GetSeq(comNo), x, y, keyNo, side, offX, offY, posX, posY);
}

namespace {

void processKeyPress(int seq, int comNo, int penID, int penType, int ButtonNo, int posFlag, int offX, int offY,
                     int posX, int posY) {
  if (seq < 0) return;
  // penID indexes the per-pen arrays below, so it has to be checked before the first read.
  if (penID < 0 || penID >= PUB_MAX_PEN_NUM) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "Pub_ProcessKeyPress(comNo=%d) pen id %d outside 0..%d, refused", comNo,
                   penID, PUB_MAX_PEN_NUM - 1);
    return;
  }
  const tagConnectInfo& c = g_cPool.m_stConnectInfo[seq];
  int solution = g_cPool.m_stHotKeyInfo[seq].expressKey;
  const int mtID = g_nMTPenID[seq][penID];
  int key = ButtonNo;
  if (posFlag == 3) {  // a board button: solution 6, numbered from 1
    solution = 6;
    key = ButtonNo - 1;
  }

  LogToDebugFile(DBG_PUB, __FUNCTION__, 6,
                 "Pub_ProcessKeyPress(comNo=%d, ButtonNo=%d, status=%d, solutionID=%d, preButtonNo=%d, "
                 "preButtomTime=%d, MTPenID=%d, g_nWorkPenID=%d, posFlag=%d)",
                 comNo, key, c.comStatus, solution, g_nPreButtonNo, g_nPreButtomTime, mtID, static_cast<int>(g_nWorkPenID),
                 posFlag);

  // Positions are fractions of 65536 of the board's screen rectangle: 32768 on a width of 1920
  // starting at 0 gives pixel 960.
  const int pixX = keyPixel(posX, c.ActScreenX, c.ActScreenStartX);
  const int pixY = keyPixel(posY, c.ActScreenY, c.ActScreenStartY);

  const int status = c.comStatus;
  // In status 2 a contact is only reported as a test result, with the number before any second-bar
  // or second-board shift, and no key is run.
  if (status == 2) {
    if (penType == PEN_CONTACT) PUB_SS.PostGetTestButton(comNo, tagTestButtonInfo{key, posFlag, offX, offY, 0, 0});
    return;
  }
  if (status == 1 || status >= 3) return;

  if (solution == 0) return;
  // Handled before the renumbering, since DoKeyPress recognises the extra zones by their exact
  // numbers. Only the number is remembered; the pen-down flag and position stay as they were.
  if (key == HOTKEY_ZONE_FIRST || key == HOTKEY_ZONE_LAST) {
    if (penType == PEN_CONTACT) g_nPreButtonNo = key;
    return;
  }

  // Numbers by which the solution tells keys of a second bar or a second
  // board apart.
  if (solution == 104 && posFlag == 2) key += 100;
  if (g_nDualMode == 1) {
    // The board on the right-hand screen: measured from the main screen's
    // origin, wherever the desktop puts it.
    if (c.ActScreenStartX == g_nMainStartX) {
      // A board starting at the main screen's origin is the right-hand one only if the other of
      // exactly two boards starts further left, for example at -1920 with the main screen at 0.
      if (g_cPool.m_nTotalNum == 2 && ((seq == 0 && g_cPool.m_stConnectInfo[1].ActScreenStartX < g_nMainStartX) ||
                                       (seq == 1 && g_cPool.m_stConnectInfo[0].ActScreenStartX < g_nMainStartX))) {
        key += 150;
      }
    } else if (c.ActScreenStartX > g_nMainStartX) {
      key += 150;
    }
  } else if (g_nDualMode == 3) {
    // In this mode the board's map type, not its screen position, marks the second board.
    if (c.mapType == 2) key += 150;
  }

  const int type = c.boardType;
  const bool emPath =
      type == 1 || type == 10 || type == 12 || type == 7 || (type == 11 && g_nNewEMIRCurConnBrdType != 0);
  if (emPath) {
    if (penType == PEN_CONTACT) {
      // Each contact overwrites the last, so a pen sliding from key 3 to key 4 before lifting runs
      // key 4.
      g_nPreButtonNo = key;
      g_nPreButtonPosFlag = posFlag;
      g_nPreButtonX = pixX;
      g_nPreButtonY = pixY;
      g_nPenDownFlag[seq][penID] = 1;
      g_nPenLeftBoard[seq][penID] = 0;
    } else if (penType == PEN_UP) {
      // Clearing the pen-down flag first makes the key run once: EM pens keep sending up reports
      // while hovering, and the later ones find the flag at 0.
      if (g_nPenDownFlag[seq][penID] == 1 && g_nPreButtonNo != -1) {
        g_nPenDownFlag[seq][penID] = 0;
        // Runs the key remembered from the contact, not the one under the pen at release.
        DoKeyPress(comNo, g_nPreButtonNo);
        // The mapped pen id may lie outside the array, so it is checked on its own; penID's check
        // does not cover it.
        if (mtID >= 0 && mtID < PUB_MAX_PEN_NUM) g_nCurrentSmoothNum[mtID] = 0;
      }
      if (g_nPreButtonNo != key) g_nPreButtonNo = key;
    }
    return;
  }

  if (penType != PEN_CONTACT) return;
  const int now = Pub_GetCurrentTimeClick();
  // Only a change of key restarts the hold time; refreshing it on every contact would keep the
  // 3000 ms test below from being reached.
  if (key != g_nPreButtonNo) {
    g_nPreButtonNo = key;
    g_nPreButtonPosFlag = posFlag;
    g_nPreButtonX = pixX;
    g_nPreButtonY = pixY;
    g_nPreButtomTime = now;
  }
  // Holding a key long enough arms the touch switch for the next release.
  if (g_nHotkeyMode == 1 && now - g_nPreButtomTime > 3000) g_nSwitchFlag = 1;
}

}  // namespace

void Pub_ProcessKeyPress(const PointContext& ctx, const HotkeyHit& hit) {
  processKeyPress(ctx.seq, ctx.comNo, ctx.penID, ctx.penType, hit.keyNo, hit.side, hit.offX, hit.offY, hit.posX,
                  hit.posY);
}

// For callers that have only a board number. An unknown one gives a negative slot, and the press
// is dropped.
void Pub_ProcessKeyPress(int comNo, int penID, int penType, int ButtonNo, int posFlag, int offX, int offY, int posX,
                         int posY) {
  processKeyPress(g_cPool.GetSeq(comNo), comNo, penID, penType, ButtonNo, posFlag, offX, offY, posX, posY);
}

void DoKeyPress(int comNo, int key) {
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "DoKeyPress(%d, %d) g_nDoKeyPress=%d\n", comNo, key, 1);
  const int seq = g_cPool.GetSeq(comNo);
  if (seq < 0) return;
  if (key < 0) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "DoKeyPress(%d, %d) negative key refused", comNo, key);
    return;
  }
  {
    // Test and update form one step, so two threads reporting the same release cannot both pass.
    // The lock ends before the key runs, so it is not held during output.
    std::lock_guard<std::mutex> lock(g_doKeyMutex);
    const int now = Pub_GetCurrentTimeClick();
    // A key run at 1000 is dropped again up to 1199 and runs from 1200. A dropped repeat does not
    // move the stored time, so steady repeats cannot block a key for good.
    if (key == l_preButton && now - l_preTime <= 199) return;
    l_preButton = key;
    l_preTime = now;
  }

  if (key == HOTKEY_ZONE_FIRST) {
    SimulateKeyPress(comNo, 11);
    return;
  }
  if (key == HOTKEY_ZONE_LAST) {
    SimulateKeyPress(comNo, 18);
    return;
  }

  const int solution = g_cPool.m_stHotKeyInfo[seq].expressKey;
  // These solutions hand the raw number to the client without the table, so the numbers above its
  // range that second boards produce still get through here. The position is sent as 0, 0.
  if (solution == 13 || solution == 14 || solution == 17 || solution == 18 ||
      (solution == 6 && g_nManufacture == 25)) {
    APP_SendButtonToApp(comNo, g_nWorkPenID, 1, solution, key, g_nPreButtonPosFlag, 0, 0);
    return;
  }

  const int row = solutionRow(solution);
  if (row < 0) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "   Can't find solutionID(%d)", solution);
    return;
  }
  // The solution holds buttons 0..149; higher numbers (second-board keys of
  // the dual modes above all) have no entry.
  if (key >= kXmlButtonsMax) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "DoKeyPress(%d, %d) key outside 0..%d of solution %d, refused", comNo, key,
                   kXmlButtonsMax - 1, solution);
    return;
  }
  const tagXMLInfo entry = g_strXMLInfo[row][key];
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "   solutionID=%d, KeyType=%d, IsAppRuning=%d\n", solution, entry.keyType,
                 IsAppRuning());

  switch (entry.keyType) {
    case 1:  // SERVERONLY
      SimulateKeyPress(comNo, entry.functionCode);
      break;
    case 2:  // COMPOUND
      // The client gets the key if it runs; otherwise the service plays the keystroke itself, so
      // the key works either way.
      if (IsAppRuning()) {
        APP_SendButtonToApp(comNo, g_nWorkPenID, 1, solution, key, g_nPreButtonPosFlag, g_nPreButtonX, g_nPreButtonY);
      } else {
        SimulateKeyPress(comNo, entry.functionCode);
      }
      break;
    default:  // APPONLY and any other type
      if (IsAppRuning()) {
        APP_SendButtonToApp(comNo, g_nWorkPenID, 1, solution, key, g_nPreButtonPosFlag, g_nPreButtonX, g_nPreButtonY);
      } else if (g_nSupportOEMSoftware != 1) {
        APP_Start(0);
      }
      break;
  }
}

void Pub_ProcessButtonData(int comNo, int ButtonNo) {
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Pub_ProcessButtonData(comNo=%d, ButtonNo=%d)", comNo, ButtonNo);
  if (g_cPool.GetSeq(comNo) < 0) return;
  // Button 1 becomes key 0 further on, so a 0 here would turn into key -1.
  if (ButtonNo < 1) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "button %d of board %d refused (buttons count from 1)", ButtonNo, comNo);
    return;
  }
  // The press writes pen state that the pipeline guards; a receive thread
  // comes here from outside the pipeline.
  PipelineLock lock(PipelineLock::Wait);
  // Sent as a contact of pen 1, with side 3 marking a board button. No matching release is
  // produced here.
  Pub_ProcessKeyPress(comNo, 1, 1, ButtonNo, 3, 0, 0, 0, 0);
}

void Pub_ProcessPentrayData(int comNo, int penSelected, int parm1) {
  const int seq = g_cPool.GetSeq(comNo);
  if (seq < 0) return;
  const int status = g_cPool.m_stConnectInfo[seq].comStatus;
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Pub_ProcessPentrayData(seq=%d, comNo=%d, penSelected=%d, parm1=%d) status=%d",
                 seq, comNo, penSelected, parm1, status);
  if (status == 2) {
    PUB_SS.PostGetTestPoint(comNo, 2, tagTestPointInfo{1, 1, 0, 0, 0, 0, 10, 0, penSelected, parm1, 0, 0});
    return;
  }
  // Statuses 1 and 3 drop the report; apart from the test status 2 above, the others pass it on.
  if (status == 1 || status == 3) return;
  // Packs both values into one int: 2 and 5 give 131077. The sum is formed in 64 bits so that the
  // range test sees the true value; 32768 and 0 give 2147483648, which is refused.
  const long long value = static_cast<long long>(penSelected) * 65536 + parm1;
  if (value > INT_MAX || value < INT_MIN) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "pen-tray values (%d, %d) out of range, refused", penSelected, parm1);
    return;
  }
  APP_EnterSpecialStatus(seq, 10, static_cast<int>(value));
}

SimulatedPress Pub_SimulateKeyPress(int solutionID, int buttonID) {
  // The press can only go to the client, so without one there is nothing to do; no local keystroke
  // takes its place.
  if (IsAppRuning() == 0) return SimulatedPress::NoClient;
  const int row = solutionRow(solutionID);
  if (row < 0) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Pub_SimulateKeyPress, Can't find solutionID(%d)", solutionID);
    return SimulatedPress::UnknownSolution;
  }
  const int count = g_strXMLInfo[row][0].buttonCount;
  // Entry 0 of the row carries the button count. The array bound is tested as well, because the
  // count comes from the loaded table and could exceed it.
  if (buttonID >= count || buttonID >= kXmlButtonsMax) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Pub_SimulateKeyPress, wrong buttonID(%d)(max=%d)", buttonID, count);
    return SimulatedPress::NoSuchKey;
  }
  if (buttonID < 0) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "Pub_SimulateKeyPress, negative buttonID(%d) refused", buttonID);
    return SimulatedPress::NoSuchKey;
  }
  const int keyType = g_strXMLInfo[row][buttonID].keyType;
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Pub_SimulateKeyPress(solutionID=%d, buttonID=%d, keyType=%d", solutionID,
                 buttonID, keyType);
  // Type 1 keys are run by the service alone, so they are reported back instead of being sent.
  if (keyType == 1) return SimulatedPress::ServiceOnlyKey;
  if (g_nManufacture == 10 && g_nSupportOEMSoftware == 1) return SimulatedPress::NotForClient;
  // Goes straight to the client with board number 0 and pen 1, past DoKeyPress: neither the repeat
  // filter nor the remembered key is touched.
  return APP_SendButtonToApp(0, 1, 1, solutionID, buttonID, 0, 0, 0) ? SimulatedPress::Queued
                                                                     : SimulatedPress::NotQueued;
}
