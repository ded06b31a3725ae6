#pragma once
// The per-device state of the IR scan-data algorithm. Every device sequence
// number 0..7 (the board's registry slot) has five objects, element i of five
// static arrays: CBaseInfo (this file: tube layout, parameter block, beam
// signals, bad tubes, the map from scan items to beams, baseline history),
// CBulkBuffer (ScanPacketBuffer.h), CLinesInfo (LinesInfo.h), CCrossInfo
// (CrossInfo.h) and CPrePoints (PrePoints.h). The four companions keep their
// own copy of the parameter block; CBaseInfo pushes its block into them after
// every parameter change (the fan-out).
//
// The objects live only in those arrays (static storage, zero before
// construction; they are far too large for a stack) and allocate nothing.
// They take no lock: one device's objects are used by the one thread that
// feeds its scans; the live SetGain at connect runs on the scan thread.
//
// Logical frame coordinates: 0..32767 on both axes. Sides: 0 left, 1 top,
// 2 right, 3 bottom.

#include <atomic>
#include <cstdint>

#include "Base/Geometry.h"

constexpr int IR_DEVICE_NUM = 8;
constexpr int IR_MAX_SENDERS = 1000;
constexpr int IR_MAX_RECEIVERS = 90;
constexpr int IR_MAX_SENDERS_PER_RECEIVER = 250;
constexpr int IR_BEAM_WORDS = 300;  // beam arrays of a receiver record
constexpr int IR_MAX_BAD_TUBES = 90;
constexpr int IR_MAX_ITEMS = 8000;  // items of one scan frame
constexpr int IR_BASE_HISTORY_SLOTS = 5;
// A history slot holds every receiver a frame can have, so a driver-side
// baseline of a frame with more than 60 receivers never writes past a slot.
constexpr int IR_BASE_HISTORY_RECEIVERS = IR_MAX_RECEIVERS;
constexpr int IR_MAX_TRACKED_POINTS = 30;

// The algorithm's parameter block: 28 words, copied by value.
struct tagBaseParam {
  int32_t workMode;          // 1 receivers on top and bottom only, 2 four slots per sender, 3 two halves
  int32_t maxChgNum;         // most changed beams in a frame before baseline acquisition restarts
  int32_t crossDist;         // crossing cluster radius and pair distance
  int32_t chgPercent;        // drop in percent of the base that marks a beam changed
  int32_t missLimit;         // unmatched passes before a tracked point is released
  int32_t confirmCount;      // matches before a new point is confirmed
  int32_t winHalfX;          // least half-width of a tracked point's search window
  int32_t winHalfY;          // least half-height of that window
  int32_t badLevel;          // a sender below this base signal is a bad tube
  int32_t mergeDist;         // candidates closer than this merge
  int32_t maxNode;           // most touch points
  int32_t baseFromHardware;  // 1 the board sends baseline frames, 0 the driver acquires it
  int32_t getBaseOK;         // 1 once a baseline has been accepted
  int32_t method;            // crossing method
  int32_t dataSeq;           // arrangement of the full data
  int32_t sndBlockLen;       // senders per block of a sender-block layout
  int32_t sideGain[4];       // the frame's four side gains, 0..255 as the board reports them
  int32_t sideGainExt[4];    // travel with the gains to the board; always 0
  int32_t edgeX0;            // border of the active area, where points near it are snapped
  int32_t edgeX1;
  int32_t edgeY1;
  int32_t edgeY0;
};
static_assert(sizeof(tagBaseParam) == 28 * 4, "tagBaseParam is 28 words");

// The tube summary of a frame.
struct tagLEDInfo {
  int32_t tbrcvnum;  // receivers on each of the top and bottom sides
  int32_t rlrcvnum;  // receivers on each of the right and left sides
  int32_t tbsndnum;  // senders on each of the top and bottom sides
  int32_t rlsndnum;  // senders on each of the right and left sides
  float maxX;        // extent of the frame in the flash's tube units
  float maxY;
  float offsetX;         // sender pitch along bottom and top
  float offsetY;         // sender pitch along right and left
  float offsetfirst[4];  // first sender along the bottom, right, top and left side
};
static_assert(sizeof(tagLEDInfo) == 12 * 4, "tagLEDInfo is 12 words");

// One receiver tube. Beam k is the beam from sender submin + k.
struct tagRcvLEDInfo {
  int32_t seq;      // receiver number
  int32_t submin;   // first sender seen
  int32_t submax;   // last sender seen
  int32_t sub1min;  // this receiver's senders in the first half of a two-half frame; -1 none
  int32_t sub1max;
  int32_t sub2min;  // ... in the second half; -1 none
  int32_t sub2max;
  int32_t sndNum;   // submax - submin + 1
  int32_t side;     // 0 left, 1 top, 2 right, 3 bottom
  int32_t ledgrp;   // receiver group 0..7
  int32_t x;        // logical position 0..32767
  int32_t y;
  int32_t baseSignal[IR_BEAM_WORDS];
  int32_t rcvChanged;  // 1 when a beam changed in the current frame
  int32_t chngSignal[IR_BEAM_WORDS];   // base minus current signal
  int32_t chngPercent[IR_BEAM_WORDS];  // that change in percent of the base
};
static_assert(sizeof(tagRcvLEDInfo) == 913 * 4, "tagRcvLEDInfo is 913 words");

// One tracked touch point of CPrePoints.
struct tagPointInfo {
  int32_t id;          // equal to its index; 1..29 are given out
  int32_t missNum;     // tracking steps since last assigned
  int32_t state;       // 0 new, 1 confirmed, 2 free
  int32_t confirmNum;  // assignments while new
  int32_t matched;     // work mode 2: assigned in the current step
  tagPoint pos;
  int32_t box[4];      // search window left, top, right, bottom
  int32_t delta[2];    // last movement dx, dy
};

// The receiver and beam an item of a scan frame carries; (-1, -1) none.
struct tagBeamIndex {
  int32_t rcv;
  int32_t beam;
};

class CBaseInfo {
 public:
  CBaseInfo();
  ~CBaseInfo() {}
  CBaseInfo(const CBaseInfo&) = delete;
  CBaseInfo& operator=(const CBaseInfo&) = delete;

  // Layout. SetLEDInfo refuses (0, nothing stored) counts that the model
  // cannot hold: negative, more than 90 receivers or 1000 senders.
  int SetLEDInfo(tagLEDInfo info);
  void SetSndPosition(int n, tagPoint p);
  void SetRcvPosInfo(tagRcvLEDInfo r);

  // Parameter setters: each stores its words and fans the block out.
  void SetWorkMode(int mode);
  void SetGain(int g0, int g1, int g2, int g3);
  void SetMaxNode(int n);
  void SetCrossDist(int d);
  void SetMethod(int m);
  // Restarts the driver-side baseline acquisition.
  void RefreshBase();
  // Hands the parameter block to element seqNo of the four companion arrays.
  void FanOutBaseParam();

  void GetBaseParam(tagBaseParam& out);
  int GetRcvNum();
  int GetRcvInfo(int r, tagRcvLEDInfo& out);
  int GetSndPos(int n, tagPoint& out);
  int GetBadInfo(int* out);
  int GetTotalChgedNum();
  void GetTheMaxAngle(int& rcv, int& snd, double& angle);
  void SetRcvGroup();
  // Packets of one scan frame; fixes fullItemNum for the work mode.
  int GetFullPackNum();

  // Frame processing. FinishSet checks the layout given through the layout
  // setters, sets the parameter defaults, builds the item-to-beam table and
  // starts baseline acquisition: 1, or 0 for a layout it refuses.
  int FinishSet(int seq);
  // Processes the queued frames of the device (one pass per frame whose
  // start packet was taken).
  void StartNewRound();
  int StartFlushProcess();
  void SetRcvBaseSignal(int item, int value);
  void SetRcvFullSignal(int item, int value);
  void SetRcvChngSignal(int r, int k, int change);
  void EndBaseSignal();
  void EndOneRound();
  // Restarts the baseline and hands the eight gain words to the board's
  // queued gain request; its result.
  int SetNewGain();

  int32_t seqNo;
  tagBaseParam baseParam;
  int32_t setFinished;
  tagLEDInfo ledInfo;
  int32_t totalSndNum;
  tagPoint sndPos[IR_MAX_SENDERS];
  int32_t rcvNum;
  tagRcvLEDInfo rcvInfo[IR_MAX_RECEIVERS];
  int32_t totalChgedNum;
  int32_t badNum;
  int32_t badTube[IR_MAX_BAD_TUBES];
  int32_t fullItemNum;
  tagBeamIndex fullIndex[IR_MAX_ITEMS];
  int32_t baseRounds;
  tagRcvLEDInfo baseHistory[IR_BASE_HISTORY_SLOTS][IR_BASE_HISTORY_RECEIVERS];
};

extern CBaseInfo g_cBaseInfo[IR_DEVICE_NUM];

// The gain request of the HID layer, which the device layer registers at its
// start: it queues eight gain words for the board. Without one, SetNewGain
// queues nothing and returns 0.
using IrGainRequest = int (*)(int* gains);
void Pub_SetIrGainRequest(IrGainRequest request);
// IR diagnostic view mode: while 1 the detection stages prepare drawing data.
extern std::atomic<int> g_nIRGuiMode;
