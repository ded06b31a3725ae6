#pragma once
// Results of the factory pages and the production page's hotkey table: what
// the two factory calibration pages measure stays here after they close, for
// the production page to write into a board's flash.

#include "Base/DeviceRecords.h"
#include "Base/Geometry.h"
#include "Settings/HotkeyBars.h"

// The hotkey table that the production page fills and writes; the hotkey-bar
// page computes its key rectangles.
extern tagKeyBoardInfo g_stKeyInfo;
// The bar geometry the hotkey-bar page measured, in board units.
extern tagRealHotKeyInfo g_stRealHotkeyInfo;
// The bar ends the geometry was computed from (six in practice).
extern tagPoint g_pHotkeyCalibratePoints[8];
// The four EM and IR means of the last completed composite calibration.
extern tagPoint g_pEmCalibratePoints[4];
extern tagPoint g_pIrCalibratePoints[4];
// The EM-to-IR transform of the composite page: IR x = c0 x + c1 y + c2 xy + c3,
// IR y = c4 x + c5 y + c6 xy + c7. Its float copy is g_fTransforParam.
extern double g_dTransforParam[8];

// A per-axis linear map from two point pairs: destination = rate * source + offset.
struct tagBoardRate {
  double xRate;
  double yRate;
  int xOffset;
  int yOffset;
};
extern tagBoardRate g_stBoardRate;

// The EM and IR samples the composite page has seen for its current target.
// They outlive a page: only a taken target sets them back to 0.
extern int s_nEmNum;
extern int s_nIrNum;
