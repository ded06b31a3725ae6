#pragma once
// Geometry of a board's frame hotkeys, worked out from the measured centres
// of the first and last key of each bar and the board's key layout.

#include <cstdint>

#include "Base/DeviceRecords.h"
#include "Base/Geometry.h"

// Measured bar geometry in board units.
struct tagRealHotKeyInfo {
  int32_t nHeight, nWidth, nInterval;     // left bar
  int32_t nHeightR, nWidthR, nIntervalR;  // right bar
  int32_t nHeightB, nWidthB, nIntervalB;  // bottom bar
  int32_t nX0L, nY0L, nX1L, nY1L;         // the left bar's first key
  int32_t nX0R, nY0R, nX1R, nY1R;         // the right bar's first key
  int32_t nX0B, nY0B, nX1B, nY1B;         // the bottom bar's first key
};
static_assert(sizeof(tagRealHotKeyInfo) == 21 * 4, "21 words");

// points: centres of the first and last key of the left (0, 1), right (2, 3)
// and bottom (4, 5) bars. Fills stHotkeyInfo for every bar that the board has
// and that was measured; copies the pointsNum points into
// pHotkeyCalibratePoints.
void SaveHotkeyCalibrateParm(int pointsNum, tagPoint* points, tagRealHotKeyInfo& stHotkeyInfo,
                             tagBoardInfo board, tagPoint* pHotkeyCalibratePoints);
// Sets the rectangle of every used slot of the key table from the bar
// geometry. Always 0.
int SetHotkeyBoundInfo(tagKeyBoardInfo& stKeyInfo, tagRealHotKeyInfo info, tagPoint* points);
// Brings the key table's total in line with the bars the board has and
// empties the slots of the bars it lacks.
void SetNoDriverRealKeyInfo(tagKeyBoardInfo& stKeyInfo, tagBoardInfo board);
