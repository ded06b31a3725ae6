#pragma once
// The state of the touch pipeline, shared by the point dispatch, the gesture
// steps, the point filters, the composite-board arbitration and the desktop
// and client-application outputs.
//
// Everything here is plain global data guarded by the one pipeline mutex: the
// dispatcher takes it (by try-lock) for the whole processing of a point, and
// every entry from outside the pipeline (pen releases of receive threads, the
// mode operations, board connection and disconnection) takes it before it
// touches this state. A value "per pen" is indexed [registry slot][pen id],
// 8 x 30; a value "per MT id" by the multi-touch pen id 0..29 (0 = none).
//
// Pen ids and coordinates come from boards: every index is checked against
// its table before use; a point whose pen id has no entry is refused and
// logged.

#include <atomic>
#include <mutex>

#include "Base/Geometry.h"
#include "Pub/ConnectPool.h"

// Pen ids 0..29 per registry slot; multi-touch ids 1..29.
constexpr int PUB_MAX_PEN_NUM = 30;
// Pen ids with an up-count entry (0..9).
constexpr int PUB_UPTIMES_NUM = 10;
// Smoothed points kept per multi-touch id.
constexpr int PUB_SMOOTH_RING = 60;
// Room for points held back by the multi-finger detection, per pen.
constexpr int PUB_ROVER_HOLD_MAX = 8;
// Positions kept while a finger holds still for a right click.
constexpr int PUB_HOLD_POINTS_MAX = 200;

// Guards every value declared in this header, the registry slots' screen
// rectangles and state words while a point is processed, and the settings the
// pipeline reads that other threads may change (the client's mouse and rover
// switches, the calibration tables). Not recursive: see PipelineLock below for
// how the pipeline's own entries take it.
extern std::mutex g_pipelineStateMutex;

// Per pen: 1 while the pen is off the board (released), 0 while it reports.
extern int g_nPenLeftBoard[MAX_CONNECT_NUM][PUB_MAX_PEN_NUM];
// Per pen: 1 from a contact point until the pen's release.
extern int g_nPenDownFlag[MAX_CONNECT_NUM][PUB_MAX_PEN_NUM];
// Per pen: raw position of the last contact point.
extern tagPoint g_nPenDownPos[MAX_CONNECT_NUM][PUB_MAX_PEN_NUM];
// Per pen: clock of the last contact point.
extern int g_nPenTime[MAX_CONNECT_NUM][PUB_MAX_PEN_NUM];
// Per pen: clock of the last point that reached the desktop step.
extern int g_nPenWorkTime[MAX_CONNECT_NUM][PUB_MAX_PEN_NUM];
// Per pen: mapped position of the last point that was not an up report.
extern tagPoint g_pPenPos[MAX_CONNECT_NUM][PUB_MAX_PEN_NUM];
// Per pen: mapped position and clock of the first contact of a stroke.
extern tagPoint g_nFirstDownPos[MAX_CONNECT_NUM][PUB_MAX_PEN_NUM];
extern int g_nFirstDownTime[MAX_CONNECT_NUM][PUB_MAX_PEN_NUM];
// Per pen: end of the previous stroke (position and its last contact time).
extern tagPoint g_pLastPos[MAX_CONNECT_NUM][PUB_MAX_PEN_NUM];
extern int g_nLastTime[MAX_CONNECT_NUM][PUB_MAX_PEN_NUM];
// Per pen: the synthesised left button, 1 pressed, 3 released (starts at 3).
extern int g_nPenState[MAX_CONNECT_NUM][PUB_MAX_PEN_NUM];
// Per pen: its multi-touch id, 0 none.
extern int g_nMTPenID[MAX_CONNECT_NUM][PUB_MAX_PEN_NUM];
// Per MT id: 1 while the id is given to a pen (entry 0 never used).
extern int g_nMTPenSlot[PUB_MAX_PEN_NUM];
// Per pen: points held back while a multi-finger gesture is being recognised.
extern int g_nRoverHoldNum[MAX_CONNECT_NUM][PUB_MAX_PEN_NUM];
extern tagPoint g_pRoverHoldPoints[MAX_CONNECT_NUM][PUB_MAX_PEN_NUM][PUB_ROVER_HOLD_MAX];
// Per MT id: smoothing history (count and ring).
extern int g_nCurrentSmoothNum[PUB_MAX_PEN_NUM];
extern tagPoint g_pSmoothPoints[PUB_MAX_PEN_NUM][PUB_SMOOTH_RING];
// Consecutive up reports by pen id 0..9 (test state, EM pens).
extern int g_nUpTimes[PUB_UPTIMES_NUM];
// Per slot: points received in the current statistics window.
extern int g_nPointCount[MAX_CONNECT_NUM];
// Multi-touch id of the working pen, the one that drives the system pointer;
// 0 none.
extern int g_nWorkPenID;
// 1 when a hotkey hold asked to toggle touch input at the next release.
extern int g_nSwitchFlag;
// Phase of the rate filter (starts at 1).
extern int g_nFilterFlag;
// Slot of the board being calibrated, -1 none.
extern int g_nCurrentSeqNo;
// Pressure sum and point count taken during a calibration (PS threshold).
extern int g_nPSTotalValue;
extern int g_nPSTotolPoints;
// Running position and point count of a rover gesture.
extern int l_preAbsX;
extern int l_preAbsY;
extern int l_totalRoverPoints;
// Automatic gain mode of the IR scan-data algorithm (starts at 1). Its
// diagnostic GUI mode g_nIRGuiMode is the algorithm's own.
extern int g_nAutoGainFlag;
// Touch input on (1) or off (0); the tray menu and the settings switch it,
// a long hotkey hold toggles it. Starts at 1.
extern std::atomic<int> g_nEnableTouch;
// The EM frame readers' backlog flag (0 normal, 3 frames skipped).
extern std::atomic<int> g_nMouseRate;

// Right click by holding, double click and rover gestures (per slot unless
// said otherwise).
extern int g_nNeedCheckRightKey[MAX_CONNECT_NUM];  // 1: test the next stroke for a hold
extern int g_nHoldForRightKey[MAX_CONNECT_NUM];    // 1 while holding still
extern int g_nRightKeyMode[MAX_CONNECT_NUM];       // 1 after a right click
extern int g_nNeedARightKey[MAX_CONNECT_NUM];      // 1: a right click is owed
extern int g_nHoldNum;                             // positions passed while holding
extern tagPoint g_pHoldPoints[PUB_HOLD_POINTS_MAX];
extern int g_nNeedSimulateKey[MAX_CONNECT_NUM];    // rover points since the gesture began
extern int g_nStartPositionX[MAX_CONNECT_NUM];     // first and latest rover position (0 none)
extern int g_nStartPositionY[MAX_CONNECT_NUM];
extern int g_nEndPositionX[MAX_CONNECT_NUM];
extern int g_nEndPositionY[MAX_CONNECT_NUM];
extern int g_nLastRoverTime;
extern unsigned char g_nIsMouseMiddleClicked;
extern int g_nIsClick0;  // the previous stroke of the working pen was a click
extern int g_nIsClick1;  // the latest one was
// The window system's own double-click window (ms, pixels). Start values 300
// and 2; PubInit sets both to 0.
extern int g_DclickTime;
extern int g_DclickOffset;

// EM pens: 1 while the second side button may still send its status.
extern int g_nEnbaleReserved;

// Two fingers on a PS board.
extern int g_nPSState;
extern int g_nPSCount;

// Composite boards (EM pen and IR frame in one board).
constexpr int PUB_IRDATA_PENS = 10;     // pen ids 0..9 with a queue row
constexpr int PUB_IRDATA_POINTS = 20;   // points per row
constexpr int PUB_IRDATA_SEQ_MAX = 100; // arrival-order entries
constexpr int PUB_EMDATA_PENS = 10;     // pen ids 0..9 with a last EM position
struct tagIRDataSeq {
  int penID;
  int index;
};
extern int g_nEMIRSwitch;    // 2 both parts; otherwise only points whose parm2 equals it
extern int g_nEMIRFlag;      // separate mode: part chosen, -1 none, 0 IR, 1 EM
extern int g_nEMIRPenFlag;   // separate mode: 1 EM chosen, 0 IR chosen, -1 undecided
extern int g_nIRDataNum[PUB_IRDATA_PENS];
extern int g_nIRDataX[PUB_IRDATA_PENS][PUB_IRDATA_POINTS];
extern int g_nIRDataY[PUB_IRDATA_PENS][PUB_IRDATA_POINTS];
extern tagIRDataSeq g_strIRDataSeq[PUB_IRDATA_SEQ_MAX];
extern int g_nIRDataSeq;
extern int g_nEMDataX[PUB_EMDATA_PENS];
extern int g_nEMDataY[PUB_EMDATA_PENS];
extern int g_nEMDataTime[PUB_EMDATA_PENS];
extern int g_nIRStartFlag[PUB_MAX_PEN_NUM];
extern int g_nEMStartFlag;
extern int g_nTotalWritePoints;

// Holds the pipeline mutex for the calling thread. The dispatcher takes it by
// try-lock (a point arriving while another is processed is dropped); every
// other entry waits for it. The pipeline calls back into itself (releases
// made while a point is processed, composite replays after the unlock), so a
// thread that already holds the mutex does not take it again.
class PipelineLock {
 public:
  enum Mode { TryOnce, Wait, PollEveryMs };
  explicit PipelineLock(Mode mode);
  ~PipelineLock();
  PipelineLock(const PipelineLock&) = delete;
  PipelineLock& operator=(const PipelineLock&) = delete;

  // True when the caller may touch the pipeline state: the mutex is held by
  // this thread (taken here, or earlier by the caller's own frame for the
  // waiting modes). TryOnce on a thread that holds it already is refused.
  bool held() const;
  // Gives the mutex up early (the composite replays do).
  void unlock();

  // True when the calling thread holds the pipeline mutex.
  static bool heldByThisThread();

 private:
  bool taken_ = false;  // this object took it (and must give it back)
  bool ok_ = false;
};

// One point on its way through the pipeline. The entry resolves the board's
// registry slot once and every stage reads it from here instead of looking it
// up again; the stages that change the pen id, the pen type or the position
// (composite arbitration, the pen-id shifts, mapping, the rover detection)
// write them back here.
struct PointContext {
  int comNo = 0;
  int seq = -1;                           // registry slot of comNo
  const tagConnectInfo* board = nullptr;  // that slot's connect record
  int penID = 0;
  int mtID = 0;                           // the pen's multi-touch id, 0 none
  int penType = 0;
  int x = 0;                              // raw board units; calibrated after mapping
  int y = 0;
  int parm1 = 0, parm2 = 0, parm3 = 0, parm4 = 0;
  int effectiveType = 0;                  // board type, or the composite part (0 IR, 1 EM)
  int now = 0;                            // the clock when the point arrived
};

// Fills comNo, seq and board for board comNo; false when it is not
// registered (ctx.seq is then -1).
bool Pub_ResolveSlot(int comNo, PointContext& ctx);

// The hold-for-right-click test of a slot's working pen, named over its three
// flags (g_nNeedCheckRightKey, g_nHoldForRightKey, g_nRightKeyMode, which stay
// the storage and keep their values as logged):
//   Armed        the next stroke is tested for a hold
//   Holding      the finger holds still; its positions are kept for a replay
//   RightClicked the hold became a right click; the stroke does nothing more
//   Off          writing: no test until every pen is lifted
enum class HoldState { Armed, Holding, RightClicked, Off };
HoldState Pub_HoldState(int seq);
const char* Pub_HoldStateName(HoldState state);
// Writes the flags of slot seq (a value below 0 keeps that flag) and logs the
// state transition, if any, at debug level 7 with `why`.
void Pub_SetHoldFlags(int seq, int needCheck, int hold, int rightKeyMode, const char* why);

// True when pen id `penID` has an entry in a per-pen table; logs a refusal
// naming the caller otherwise.
bool Pub_PenIndexOk(const char* function, int penID);
