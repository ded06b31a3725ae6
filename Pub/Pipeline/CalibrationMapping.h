#pragma once
// From raw board units to the screen: every point of a calibrated board is
// mapped through its slot's calibration model (Pub/CalMapInfo.h) into
// calibrated units 0..65535 that run left to right and top to bottom over the
// board's screen rectangle, and from there into pixels. Also here: storing a
// finished calibration, and the numeric routines of the mapping (distance of
// a point from a line, a 4x4 inversion and product, the four-point bilinear
// fit of the composite-board factory calibration).
//
// Device threads map points while the GUI thread rebuilds a model; the model
// is read as a whole copy (CConnectPool::GetCalInfo), so a point sees either
// the old calibration or the new one. Storing a calibration takes the
// pipeline lock for the shared tables.

#include "Base/Geometry.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/PipelineState.h"

// Per registry slot: the clock (ms) at which the slot's last calibration
// ended; points within 2000 ms after it are not mapped.
extern int g_nCalibrateTime[MAX_CONNECT_NUM];

// Time after the end of a calibration during which points are refused (ms).
constexpr int CALMAP_SETTLE_MS = 2000;

// Results of Pub_MapWBToAbsulate.
constexpr int MAPWB_NOT_REGISTERED = -1;
constexpr int MAPWB_SETTLING = -2;
constexpr int MAPWB_OK = 0;
constexpr int MAPWB_NOT_CALIBRATED = 2;
constexpr int MAPWB_HOTKEY = 3;

// Raw board point to calibrated units 0..65535 (65535 also stands for "off
// the mapped area"). out is written only when the board is registered and
// calibrated; otherwise it keeps what the caller put there.
void Pub_PureMap(int comNo, tagPoint in, tagPoint& out);
// The upper half of a board calibrated with the two extra top targets, in
// quarter bands (isLeft 1: the left half). Same contract as Pub_PureMap, for
// a slot number; no placement by the board's map type.
void Pub_Map2(int seq, int isLeft, tagPoint in, tagPoint& out);
// Pub_PureMap, then pixels of the board's screen rectangle:
// trunc(X / 65536.0 * width + left), likewise Y. Nothing is written when the
// board is not registered or not calibrated.
void Pub_PixlMap(int comNo, tagPoint in, tagPoint& out);
// The pipeline's mapping step with hotkey detection. -1 board not
// registered, -2 within 2000 ms after the board's calibration ended, 2 not
// calibrated (out = (0, 0)), 3 the point pressed a hotkey (out holds the
// mapped point), 0 a normal point (out holds it).
int Pub_MapWBToAbsulate(int comNo, int penID, int penType, tagPoint in, tagPoint& out);
// The same for a point of the pipeline, whose slot is resolved already.
int Pub_MapWBToAbsulate(const PointContext& ctx, tagPoint in, tagPoint& out);
// Pub_PureMap for registry slot seq.
void Pub_PureMapSlot(int seq, tagPoint in, tagPoint& out);
// Stores a finished calibration of 17 points: the board's calibration set,
// its new-calibration word (and in dual mode 3 its map type = pos), the
// slot's model, and for boards that keep no calibration in their own flash
// the serial-number table, which is then written to the settings. Takes the
// pipeline lock (points are not processed meanwhile).
void Pub_SaveCalibrateParm(int comNo, int pointsNum, tagPoint* points, int pos);

// Distance of (x3, y3) from the line through (x1, y1) and (x2, y2), in thirds
// of a board unit (only ratios of such distances are used). When the two
// line points coincide there is no line: the distance from that point.
double GetDist(int x1, int y1, int x2, int y2, int x3, int y3);
// The eight parameters of the bilinear transform that takes the four src
// points to the four dst points: x' = out0 x + out1 y + out2 xy + out3,
// y' = out4 x + out5 y + out6 xy + out7. 0, or -1 (out untouched) when a
// pointer is null or the src points admit no such transform (for instance
// two of them coincide).
int Pub_GetProjPara(tagPoint* src, tagPoint* dst, double* out);
// Inverts the n x n matrix (1 <= n <= 4) given by n row pointers, in place,
// by Gauss-Jordan elimination with full pivoting. 0, or -1 when the matrix is
// singular (or the arguments are unusable); the matrix is then unchanged.
int InvMat(double** m, int n);
// c = a * b: a is m x k given by row pointers (at most 4 x 4), b is k x n and
// c is m x n, both row-major. Dimensions outside 1..4 are refused (c untouched).
void ProdMat(double** a, double* b, double* c, int m, int n, int k);
