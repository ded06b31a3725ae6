/*
 * Defines the storage of the touch pipeline's shared state and the helpers through which code
 * enters it. A thread builds a PipelineLock and asks held() before it touches the tables; a
 * thread-local flag lets a nested entry on the same thread work under the outer lock. A point then
 * has its board resolved to a registry slot and its pen id checked, because both index the tables
 * directly. The three right-click flags of a slot are read together as one named state, and their
 * setter logs when that state changes.
 */
#include "Pub/Pipeline/PipelineState.h"

#include "Base/DebugLog.h"
#include "Base/Runtime.h"

std::mutex g_pipelineStateMutex;

namespace {

// Every per-pen entry of a table starting at `value`.
struct PenTableInit {
  // The table comes in by reference with its dimensions in the type, so a table of another shape
  // does not compile.
  template <typename T>
  static void fill(T (&table)[MAX_CONNECT_NUM][PUB_MAX_PEN_NUM], T value) {
    for (auto& row : table)
      for (auto& v : row) v = value;
  }
};

// Whether the calling thread holds the pipeline mutex. The pipeline re-enters
// itself on the same thread (releases made while a point is processed), and a
// std::mutex cannot be taken twice.
thread_local bool t_holdsPipeline = false;

}  // namespace

int g_nPenLeftBoard[MAX_CONNECT_NUM][PUB_MAX_PEN_NUM];
int g_nPenDownFlag[MAX_CONNECT_NUM][PUB_MAX_PEN_NUM];
tagPoint g_nPenDownPos[MAX_CONNECT_NUM][PUB_MAX_PEN_NUM];
int g_nPenTime[MAX_CONNECT_NUM][PUB_MAX_PEN_NUM];
int g_nPenWorkTime[MAX_CONNECT_NUM][PUB_MAX_PEN_NUM];
tagPoint g_pPenPos[MAX_CONNECT_NUM][PUB_MAX_PEN_NUM];
tagPoint g_nFirstDownPos[MAX_CONNECT_NUM][PUB_MAX_PEN_NUM];
int g_nFirstDownTime[MAX_CONNECT_NUM][PUB_MAX_PEN_NUM];
tagPoint g_pLastPos[MAX_CONNECT_NUM][PUB_MAX_PEN_NUM];
int g_nLastTime[MAX_CONNECT_NUM][PUB_MAX_PEN_NUM];
int g_nPenState[MAX_CONNECT_NUM][PUB_MAX_PEN_NUM];
int g_nMTPenID[MAX_CONNECT_NUM][PUB_MAX_PEN_NUM];
int g_nMTPenSlot[PUB_MAX_PEN_NUM];
int g_nRoverHoldNum[MAX_CONNECT_NUM][PUB_MAX_PEN_NUM];
tagPoint g_pRoverHoldPoints[MAX_CONNECT_NUM][PUB_MAX_PEN_NUM][PUB_ROVER_HOLD_MAX];
int g_nCurrentSmoothNum[PUB_MAX_PEN_NUM];
tagPoint g_pSmoothPoints[PUB_MAX_PEN_NUM][PUB_SMOOTH_RING];
int g_nUpTimes[PUB_UPTIMES_NUM];
int g_nPointCount[MAX_CONNECT_NUM];
int g_nWorkPenID = 0;
int g_nSwitchFlag = 0;
int g_nFilterFlag = 1;
int g_nCurrentSeqNo = -1;
int g_nPSTotalValue = 0;
int g_nPSTotolPoints = 0;
int l_preAbsX = 0;
int l_preAbsY = 0;
int l_totalRoverPoints = 0;
int g_nAutoGainFlag = 1;
std::atomic<int> g_nEnableTouch{1};
std::atomic<int> g_nMouseRate{0};

int g_nNeedCheckRightKey[MAX_CONNECT_NUM];
int g_nHoldForRightKey[MAX_CONNECT_NUM];
int g_nRightKeyMode[MAX_CONNECT_NUM];
int g_nNeedARightKey[MAX_CONNECT_NUM];
int g_nHoldNum = 0;
tagPoint g_pHoldPoints[PUB_HOLD_POINTS_MAX];
int g_nNeedSimulateKey[MAX_CONNECT_NUM];
int g_nStartPositionX[MAX_CONNECT_NUM];
int g_nStartPositionY[MAX_CONNECT_NUM];
int g_nEndPositionX[MAX_CONNECT_NUM];
int g_nEndPositionY[MAX_CONNECT_NUM];
int g_nLastRoverTime = 0;
unsigned char g_nIsMouseMiddleClicked = 0;
int g_nIsClick0 = 0;
int g_nIsClick1 = 0;
int g_DclickTime = 300;
int g_DclickOffset = 2;

int g_nEnbaleReserved = 1;

int g_nPSState = 0;
int g_nPSCount = 0;

int g_nEMIRSwitch = 2;
int g_nEMIRFlag = -1;
int g_nEMIRPenFlag = -1;
int g_nIRDataNum[PUB_IRDATA_PENS];
int g_nIRDataX[PUB_IRDATA_PENS][PUB_IRDATA_POINTS];
int g_nIRDataY[PUB_IRDATA_PENS][PUB_IRDATA_POINTS];
tagIRDataSeq g_strIRDataSeq[PUB_IRDATA_SEQ_MAX];
int g_nIRDataSeq = 0;
int g_nEMDataX[PUB_EMDATA_PENS];
int g_nEMDataY[PUB_EMDATA_PENS];
int g_nEMDataTime[PUB_EMDATA_PENS];
int g_nIRStartFlag[PUB_MAX_PEN_NUM];
int g_nEMStartFlag = 0;
int g_nTotalWritePoints = 0;

namespace {
// The tables whose entries do not start at zero.
struct InitialValues {
  // Runs during static initialisation. Without the 1 in g_nPenLeftBoard, pens that never reported
  // would look present, and the dispatcher's scan for silent pens would try to release them.
  InitialValues() {
    PenTableInit::fill(g_nPenLeftBoard, 1);
    PenTableInit::fill(g_nPenState, 3);
    for (int& v : g_nNeedCheckRightKey) v = 1;
  }
} g_initialValues;
}  // namespace

PipelineLock::PipelineLock(Mode mode) {
  if (t_holdsPipeline) {
    // A release made while this thread processes a point runs under the
    // caller's lock; a point entering the dispatcher then is refused like any
    // point that finds the pipeline busy.
    ok_ = mode != TryOnce;
    // taken_ stays false, so the end of this nested object leaves the mutex to the outer lock.
    return;
  }
  switch (mode) {
    case TryOnce:
      taken_ = g_pipelineStateMutex.try_lock();
      break;
    case Wait:
      g_pipelineStateMutex.lock();
      taken_ = true;
      break;
    case PollEveryMs:
      while (!g_pipelineStateMutex.try_lock()) MySleep(1);
      taken_ = true;
      break;
  }
  // The flag follows the mutex: after a failed try_lock it stays false and held() reports false.
  if (taken_) t_holdsPipeline = true;
  ok_ = taken_;
}

PipelineLock::~PipelineLock() { unlock(); }

// ok_ stays true after unlock(), so the thread flag is needed too. A nested lock also stops being
// held once the outer one unlocks.
bool PipelineLock::held() const { return ok_ && t_holdsPipeline; }

void PipelineLock::unlock() {
  if (!taken_) return;
  // Cleared first so that a second call, such as the destructor's after an early unlock, does
  // nothing.
  taken_ = false;
  t_holdsPipeline = false;
  g_pipelineStateMutex.unlock();
}

bool PipelineLock::heldByThisThread() { return t_holdsPipeline; }

// Id 0 passes here; the dispatcher refuses ids of 0 and below by itself.
bool Pub_PenIndexOk(const char* function, int penID) {
  if (penID >= 0 && penID < PUB_MAX_PEN_NUM) return true;
  LogToDebugFile(DBG_PUB, function, 3, "pen id %d has no entry in the pen tables (0..%d), refused", penID,
                 PUB_MAX_PEN_NUM - 1);
  return false;
}

bool Pub_ResolveSlot(int comNo, PointContext& ctx) {
  ctx.comNo = comNo;
  // A point holds the pipeline mutex: its lookup takes no further lock.
  ctx.seq = t_holdsPipeline ? g_cPool.GetSeqWhileRemovalsHeld(comNo) : g_cPool.GetSeq(comNo);
  // Points into the pool's slot array and is no copy, so later reads see the slot as it is then.
  ctx.board = ctx.seq >= 0 ? &g_cPool.m_stConnectInfo[ctx.seq] : nullptr;
  return ctx.board != nullptr;
}

// The order of the tests is the priority: needCheck 1 with hold 1 gives Holding, and rightKeyMode
// 1 wins over both. The slot is not range-checked here.
HoldState Pub_HoldState(int seq) {
  if (g_nRightKeyMode[seq] == 1) return HoldState::RightClicked;
  if (g_nHoldForRightKey[seq] == 1) return HoldState::Holding;
  if (g_nNeedCheckRightKey[seq] == 1) return HoldState::Armed;
  return HoldState::Off;
}

const char* Pub_HoldStateName(HoldState state) {
  switch (state) {
    case HoldState::Armed: return "Armed";
    case HoldState::Holding: return "Holding";
    case HoldState::RightClicked: return "RightClicked";
    case HoldState::Off: return "Off";
  }
  return "?";
}

void Pub_SetHoldFlags(int seq, int needCheck, int hold, int rightKeyMode, const char* why) {
  // Must come before Pub_HoldState, which indexes with seq unchecked.
  if (seq < 0 || seq >= MAX_CONNECT_NUM) return;
  const HoldState before = Pub_HoldState(seq);
  if (needCheck >= 0) g_nNeedCheckRightKey[seq] = needCheck;
  if (hold >= 0) g_nHoldForRightKey[seq] = hold;
  if (rightKeyMode >= 0) g_nRightKeyMode[seq] = rightKeyMode;
  const HoldState after = Pub_HoldState(seq);
  // Compares named states, not flags: clearing needCheck while hold is 1 stays Holding and logs
  // nothing.
  if (after != before)
    LogToDebugFile(DBG_PUB, "Pub_SetHoldFlags", 7, "slot %d hold state %s -> %s (%s)", seq,
                   Pub_HoldStateName(before), Pub_HoldStateName(after), why);
}
