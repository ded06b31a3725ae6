/*
 * Turns the measured centres of each bar's end keys into rectangles for the keys between them.
 * SaveHotkeyCalibrateParm scales the nominal layout to board units through MeasureBar;
 * SetHotkeyBoundInfo then steps the first key's rectangle along the bar by slot number. Both take
 * a bar's direction from the same pair of points, so the second needs the points the first was
 * given. SetNoDriverRealKeyInfo empties slots of absent bars, and SetHotkeyBoundInfo passes over
 * empty slots.
 */
#include "Settings/HotkeyBars.h"

#include <cstdlib>

#include "Base/DebugLog.h"

namespace {

// Key size and first-key rectangle of one bar. along is the axis the keys run
// on (y for the side bars, x for the bottom bar); keySpan is the layout's key
// size on that axis. Returns false (nothing written) for a bar that cannot be
// measured: fewer than two keys or a zero pitch would divide by zero.
bool MeasureBar(tagPoint first, tagPoint last, int keyCount, bool alongX, int keySpan, const tagBoardInfo& board,
                int32_t& height, int32_t& width, int32_t& interval, int32_t& x0, int32_t& y0, int32_t& x1,
                int32_t& y1) {
  // The layout's distance from one key centre to the next; a bar of n keys has n - 1 of these
  // between its end centres.
  const int pitch = keySpan + board.hotkeyinterval;
  if (keyCount < 2 || pitch == 0) return false;
  const int distance = alongX ? std::abs(first.x - last.x) : std::abs(first.y - last.y);
  // Board units per layout unit. For 10 keys of 60 with a gap of 10 and end centres 6300 apart,
  // 6300 / 9 / 70 gives 10, so a key becomes 600 and the gap 100.
  const double rate = static_cast<double>(distance) / (keyCount - 1) / pitch;
  height = static_cast<int32_t>(board.hotkeyheight * rate);
  width = static_cast<int32_t>(board.hotkeywidth * rate);
  interval = static_cast<int32_t>(board.hotkeyinterval * rate);
  const int w = width / 2;
  const int h = height / 2;
  const bool ascending = alongX ? first.x < last.x : first.y < last.y;
  // Corner 0 is the one the bar starts from. A 600 by 600 key centred on (500, 1000) gets (200,
  // 700) and (800, 1300) on an ascending bar, and the same corners exchanged on a descending one.
  if (ascending) {
    x0 = std::abs(first.x - w);
    x1 = first.x + w;
    y0 = std::abs(first.y - h);
    y1 = first.y + h;
  } else {
    x0 = first.x + w;
    x1 = std::abs(first.x - w);
    y0 = first.y + h;
    y1 = std::abs(first.y - h);
  }
  return true;
}

void LogBar(const char* func, const char* text, int value) { LogToDebugFile(DBG_GUI, func, 6, text, value); }

}  // namespace

void SaveHotkeyCalibrateParm(int pointsNum, tagPoint* points, tagRealHotKeyInfo& s, tagBoardInfo board,
                             tagPoint* pHotkeyCalibratePoints) {
  const char* func = "SaveHotkeyCalibrateParm";
  LogToDebugFile(DBG_GUI, func, 6, "HotkeyCalibrate::SaveHotkeyCalibrateParm   pointsNum[%d]", pointsNum);
  if (points == nullptr) return;
  // The copy comes before the count check, so fewer than six points are still handed back. The
  // target needs room for pointsNum entries; a null one skips only the copy.
  for (int i = 0; i < pointsNum && pHotkeyCalibratePoints != nullptr; ++i) {
    pHotkeyCalibratePoints[i] = points[i];
    LogToDebugFile(DBG_GUI, func, 6, "pHotkeyCalibratePoints[%d] x:%d, y:%d", i, points[i].x, points[i].y);
  }
  // The six measured points are needed for the bars below.
  if (pointsNum < 6) {
    LogToDebugFile(DBG_GUI, func, 3, "pointsNum %d < 6, bars not measured", pointsNum);
  } else {
    // A first point whose x is not above 0 marks a bar that was not measured. It is passed over
    // without a message, and its fields in s keep what the caller put there.
    if (board.nLeftHotkeyNum > 0 && points[0].x > 0 &&
        !MeasureBar(points[0], points[1], board.nLeftHotkeyNum, false, board.hotkeyheight, board, s.nHeight,
                    s.nWidth, s.nInterval, s.nX0L, s.nY0L, s.nX1L, s.nY1L)) {
      LogToDebugFile(DBG_GUI, func, 3, "left bar of %d keys cannot be measured", board.nLeftHotkeyNum);
    }
    if (board.nRightHotkeyNum > 0 && points[2].x > 0 &&
        !MeasureBar(points[2], points[3], board.nRightHotkeyNum, false, board.hotkeyheight, board, s.nHeightR,
                    s.nWidthR, s.nIntervalR, s.nX0R, s.nY0R, s.nX1R, s.nY1R)) {
      LogToDebugFile(DBG_GUI, func, 3, "right bar of %d keys cannot be measured", board.nRightHotkeyNum);
    }
    // This bar runs along x, so its scale comes from the key width, not the height.
    if (board.nBottomHotkeyNum > 0 && points[4].x > 0 &&
        !MeasureBar(points[4], points[5], board.nBottomHotkeyNum, true, board.hotkeywidth, board, s.nHeightB,
                    s.nWidthB, s.nIntervalB, s.nX0B, s.nY0B, s.nX1B, s.nY1B)) {
      LogToDebugFile(DBG_GUI, func, 3, "bottom bar of %d keys cannot be measured", board.nBottomHotkeyNum);
    }
  }
  LogBar(func, "stHotkeyInfo.nHeight == %d", s.nHeight);
  LogBar(func, "stHotkeyInfo.nWidth == %d", s.nWidth);
  LogBar(func, "stHotkeyInfo.nInterval == %d", s.nInterval);
  LogBar(func, "stHotkeyInfo.nHeightR == %d", s.nHeightR);
  LogBar(func, "stHotkeyInfo.nWidthR == %d", s.nWidthR);
  LogBar(func, "stHotkeyInfo.nIntervalR == %d", s.nIntervalR);
  LogBar(func, "stHotkeyInfo.nHeightB == %d", s.nHeightB);
  LogBar(func, "stHotkeyInfo.nWidthB == %d", s.nWidthB);
  LogBar(func, "stHotkeyInfo.nIntervalB == %d", s.nIntervalB);
  LogBar(func, "stHotkeyInfo.nX0L == %d", s.nX0L);
  LogBar(func, "stHotkeyInfo.nY0L == %d", s.nY0L);
  LogBar(func, "stHotkeyInfo.nX1L == %d", s.nX1L);
  LogBar(func, "stHotkeyInfo.nY1L == %d", s.nY1L);
  LogBar(func, "stHotkeyInfo.nX0R == %d", s.nX0R);
  LogBar(func, "stHotkeyInfo.nY0R == %d", s.nY0R);
  LogBar(func, "stHotkeyInfo.nX1R == %d", s.nX1R);
  LogBar(func, "stHotkeyInfo.nY1R == %d", s.nY1R);
  LogBar(func, "stHotkeyInfo.nX0B == %d", s.nX0B);
  LogBar(func, "stHotkeyInfo.nY0B == %d", s.nY0B);
  LogBar(func, "stHotkeyInfo.nX1B == %d", s.nX1B);
  LogBar(func, "stHotkeyInfo.nY1B == %d", s.nY1B);
}

int SetHotkeyBoundInfo(tagKeyBoardInfo& k, tagRealHotKeyInfo info, tagPoint* points) {
  const char* func = "SetHotkeyBoundInfo";
  LogToDebugFile(DBG_GUI, func, 6, "SetHotkeyBoundInfo()");
  if (points == nullptr) return 0;
  for (int i = 0; i < MAX_KEYBOARD_KEYS; ++i) {
    if (k.nSeqNo[i] == 0) continue;
    LogToDebugFile(DBG_GUI, func, 6, "stKeyInfo.nSeqNo[%d] == %d", i, k.nSeqNo[i]);
    if (i < 50) {
      // Slots 0 to 49 are the left bar, 50 to 99 the right, the rest the bottom. With height 600
      // and gap 100, slot 3 lies 2100 from the first key: a Y0 of 700 becomes 2800 on a bar
      // running down.
      const int d = i * (info.nHeight + info.nInterval);
      // Must stay the same comparison as in MeasureBar, which chose corner 0 by it.
      const bool down = points[0].y < points[1].y;
      k.X0[i] = info.nX0L;
      k.X1[i] = info.nX1L;
      k.Y0[i] = down ? info.nY0L + d : info.nY0L - d;
      k.Y1[i] = down ? info.nY1L + d : info.nY1L - d;
    } else if (i < 100) {
      const int d = (i - 50) * (info.nHeightR + info.nIntervalR);
      const bool down = points[2].y < points[3].y;
      k.X0[i] = info.nX0R;
      k.X1[i] = info.nX1R;
      k.Y0[i] = down ? info.nY0R + d : info.nY0R - d;
      k.Y1[i] = down ? info.nY1R + d : info.nY1R - d;
    } else {
      const int d = (i - 100) * (info.nWidthB + info.nIntervalB);
      const bool right = points[4].x < points[5].x;
      k.Y0[i] = info.nY0B;
      k.Y1[i] = info.nY1B;
      k.X0[i] = right ? info.nX0B + d : info.nX0B - d;
      k.X1[i] = right ? info.nX1B + d : info.nX1B - d;
    }
    LogToDebugFile(DBG_GUI, func, 6, "  stKeyInfo.X0[%d] == %d", i, k.X0[i]);
    LogToDebugFile(DBG_GUI, func, 6, "  stKeyInfo.X1[%d] == %d", i, k.X1[i]);
    LogToDebugFile(DBG_GUI, func, 6, "  stKeyInfo.Y0[%d] == %d", i, k.Y0[i]);
    LogToDebugFile(DBG_GUI, func, 6, "  stKeyInfo.Y1[%d] == %d", i, k.Y1[i]);
    LogToDebugFile(DBG_GUI, func, 6, "  stKeyInfo.K0[%d] == %X", i, k.K0[i]);
    LogToDebugFile(DBG_GUI, func, 6, "  stKeyInfo.K1[%d] == %X", i, k.K1[i]);
    LogToDebugFile(DBG_GUI, func, 6, "  stKeyInfo.K3[%d] == %X", i, k.K3[i]);
  }
  // Has to follow the loop: it replaces what the bar geometry gave slots 100 to 102, and it sets
  // them even when they are unused.
  if (k.expresskey == 16) {
    // This layout has three fixed keys in the middle of the bottom bar.
    static const int32_t fixed[3][4] = {
        {588, 31757, 14297, 32298}, {18417, 31990, 32158, 32474}, {15452, 31941, 17426, 32442}};
    for (int j = 0; j < 3; ++j) {
      k.X0[100 + j] = fixed[j][0];
      k.Y0[100 + j] = fixed[j][1];
      k.X1[100 + j] = fixed[j][2];
      k.Y1[100 + j] = fixed[j][3];
    }
  }
  return 0;
}

// The board's counts only tell whether a bar exists; the numbers added up come from the key table.
// Board counts 10, 0, 3 with table counts 8, 8, 3 give a total of 11 and empty slots 50 to 99,
// while the table's own right count stays 8.
void SetNoDriverRealKeyInfo(tagKeyBoardInfo& k, tagBoardInfo board) {
  int total = 0;
  auto bar = [&](int boardCount, int recordCount, int first) {
    if (boardCount != 0) {
      total += recordCount;
    } else {
      for (int i = first; i < first + 50; ++i) k.nSeqNo[i] = 0;
    }
  };
  bar(board.nLeftHotkeyNum, k.nLeftKeyNum, 0);
  bar(board.nRightHotkeyNum, k.nRightKeyNum, 50);
  bar(board.nBottomHotkeyNum, k.nBottomKeyNum, 100);
  k.nTotalKeyNum = total;
}
