/*
 * Routes the decoded contacts either to the touch pipeline, one by one as they are decoded, or to
 * the TUIO server, as a whole frame. A MultiTouchHandOff is built for each report and fixes the
 * target in its constructor; contact() and frameEnd() then each act for one target only, so a
 * contact is not delivered twice. The two PressXYPos functions tie it to the decoders.
 */
#include "Com/Family/MultiTouch/MultiTouchHandOff.h"

#include "Com/DeviceGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/IrHid/IrHidFamily.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/CalibrationMapping.h"
#include "Pub/Pipeline/HotkeyZones.h"
#include "Pub/Pipeline/PointDispatch.h"
#include "qtuio/QTuioServer.h"

namespace {

constexpr float kBoardUnits = 65535.0f;

void toPipeline(const DecodedPoint& p) {
  Pub_ProcessCursorData(p.comNo, p.penID, p.penType, p.x, p.y, p.parm1, p.parm2, p.parm3, p.parm4);
}

}  // namespace

HandOffTarget MultiTouch_HandOffTarget(int seq) {
  // Comes first because seq indexes the connection table below.
  if (seq < 0 || seq >= MAX_CONNECT_NUM) return HandOffTarget::Pipeline;
  if (__atomic_load_n(&g_stTUIOParam.enabletuio, __ATOMIC_ACQUIRE) != 1) return HandOffTarget::Pipeline;
  if (__atomic_load_n(&g_cPool.m_stConnectInfo[seq].comStatus, __ATOMIC_ACQUIRE) != BOARD_STATUS_NORMAL)
    return HandOffTarget::Pipeline;
  return g_com_clsTuioServer.isStarted() ? HandOffTarget::Tuio : HandOffTarget::Pipeline;
}

int MultiTouch_TuioRecords(int comNo, const DecodedPoint* touching, int n,
                           tagTouchPoint (&records)[MT_MAX_FRAME_CONTACTS]) {
  if (touching == nullptr || n < 0) return 0;
  if (n > MT_MAX_FRAME_CONTACTS) n = MT_MAX_FRAME_CONTACTS;
  for (int i = 0; i < n; ++i) {
    // Preset so that a point the map leaves unset is 0, 0. A mapped x of 32768 gives about 0.5.
    tagPoint mapped{0, 0};
    Pub_PureMap(comNo, tagPoint{touching[i].x, touching[i].y}, mapped);
    records[i] = tagTouchPoint{touching[i].penID, 1, 0, 0, static_cast<float>(mapped.x) / kBoardUnits,
                               static_cast<float>(mapped.y) / kBoardUnits};
  }
  return n;
}

// Choosing once keeps contact() and frameEnd() of a report in agreement even if a setting changes
// meanwhile.
MultiTouchHandOff::MultiTouchHandOff(int seq) : seq_(seq), target_(MultiTouch_HandOffTarget(seq)) {
  // Nothing when the board has no cursors (or TUIO is stopped).
  if (target_ == HandOffTarget::Pipeline) g_com_clsTuioServer.endBoard(seq);
}

void MultiTouchHandOff::point(const DecodedPoint& p) { toPipeline(p); }

void MultiTouchHandOff::penTray(int comNo, int penSelected, int parm1) {
  Pub_ProcessPentrayData(comNo, penSelected, parm1);
}

void MultiTouchHandOff::contact(const DecodedPoint& p) {
  if (target_ == HandOffTarget::Pipeline) toPipeline(p);
}

void MultiTouchHandOff::frameEnd(int comNo, const DecodedPoint* touching, int n) {
  if (target_ != HandOffTarget::Tuio) return;
  tagTouchPoint records[MT_MAX_FRAME_CONTACTS] = {};
  const int count = MultiTouch_TuioRecords(comNo, touching, n, records);
  // Also called with count 0: that empty frame ends the cursors of the last lifted contacts.
  g_com_clsTuioServer.ProcessTouchCursors(seq_, records, count);
}

void MultiTouchHandOff::remoteControl(int, const std::uint8_t* report) {
  std::uint8_t copy[MT_REPORT_LEN];
  for (int i = 0; i < MT_REPORT_LEN; ++i) copy[i] = report[i];
  ScreenRemoteControlProcess(copy);
}

// The length is fixed, so report must have 64 readable bytes unless it is null.
int IRMULTHID_PressXYPos(int comNo, int seq, unsigned char* report, int boardType) {
  MultiTouchHandOff handOff(seq);
  return IRMULTHID_Decode(comNo, report, MT_REPORT_LEN, boardType, handOff);
}

int IRStdModuleHID_PressXYPos(int comNo, int seq, unsigned char* report) {
  MultiTouchHandOff handOff(seq);
  return IRStdModuleHID_Decode(comNo, report, MT_REPORT_LEN, handOff);
}
