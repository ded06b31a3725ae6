#pragma once
// The calibration model of one registry slot: built from the 17 calibration
// points by CConnectPool::SetCalInfo and read by the mapping for every point.
//
// Device threads map points while the GUI thread or a connect path rebuilds
// the model, so the registry publishes it whole: readers take a copy with
// CConnectPool::GetCalInfo, never the slot's record itself.

#include "Base/Geometry.h"

constexpr int CALMAP_INPUT_POINT_NUM = 17;  // points of one calibration
constexpr int CALMAP_CAL_POINT_NUM = 20;    // room in CalPoints; the last 3 stay 0
constexpr int CALMAP_STD_POINT_NUM = 13;    // standard points

struct tagCalMapInfo {
  int IsCalibrateOK;                        // 1 when the slot holds a usable calibration
  tagPoint CalPoints[CALMAP_CAL_POINT_NUM]; // the 17 calibration points as last given
  int nRLFlag;                              // 1: board x grows from the left target towards the centre
  int nUDFlag;                              // 1: board y grows from the top target towards the centre
  // Board coordinates of the screen's reference positions: 0 the centre, 1..8
  // the corners and edge midpoints (clockwise from the top-left) on the screen
  // edges; 9..12 only for type-3 boards calibrated with the extra top targets.
  tagPoint StdPoints[CALMAP_STD_POINT_NUM];
  double R1;  // dx/dy centre to top
  double R2;  // dy/dx centre to left
  double R3;  // dx/dy centre to bottom
  double R4;  // dy/dx centre to right
  double R5;  // dx/dy quarter line, upper left (extra targets only)
  double R6;  // dx/dy three-quarter line, upper right (extra targets only)
};

// 1 when boards of type 3 are calibrated with the two extra top targets.
extern int g_nNeedExtraPoints;
