#pragma once
// The scan packet buffer of one IR device (element seqNo of g_cBulkBuffer).
//
// A frame that reports raw beam signals sends one scan frame per scan: N
// packets of 64 bytes (N = CBaseInfo::GetFullPackNum of the device), the
// first and the last carrying a 6-byte marker, the ones between the payload
// items. The buffer checks a frame whole, queues its packets in a ring of
// 3000 and hands them to the frame processing one by one. Its status decides
// which frames it takes and how they are processed:
//   GetStatus 0: full-data frames against an accepted baseline;
//   3: full-data markers, each frame taken as a baseline frame;
//   4: baseline frames sent by the board; 5: incremental, nothing queued.
//
// One producer and one consumer per device (in practice one thread); the ring
// indexes are published with release/acquire. A put that would overrun the
// packets not yet taken is refused: a whole frame is queued or none of it.

#include <atomic>
#include <cstdint>

#include "Pub/IrScan/IrDeviceState.h"

constexpr int BULK_PACKET_SIZE = 64;
constexpr int BULK_RING_SIZE = 3000;
constexpr int BULK_MAX_FRAME_COUNT = 2000;

// Packet kinds: first, middle and last packet of a full-data (1..3),
// baseline (4..6) and incremental (7..9) frame.
enum : int32_t {
  BULK_FULL_FIRST = 1,
  BULK_FULL_MIDDLE = 2,
  BULK_FULL_LAST = 3,
  BULK_BASE_FIRST = 4,
  BULK_BASE_MIDDLE = 5,
  BULK_BASE_LAST = 6,
  BULK_INCR_FIRST = 7,
  BULK_INCR_MIDDLE = 8,
  BULK_INCR_LAST = 9,
};

// One queued packet: the 64 packet bytes, then 8 bytes that carry nothing.
struct tagBulkPack {
  int32_t kind;
  unsigned char data[72];
};

class CBulkBuffer {
 public:
  CBulkBuffer();
  ~CBulkBuffer() {}
  CBulkBuffer(const CBulkBuffer&) = delete;
  CBulkBuffer& operator=(const CBulkBuffer&) = delete;

  // Checks one scan frame of device seqNo (its length and markers) and queues
  // its packets; a frame that does not fit is dropped whole, with a log line.
  void PutOneBulkData(int seqNo, int len, unsigned char* data);
  // 1 queued; 0 refused (kind not of the status, or the ring is full).
  int PutToBuf(tagBulkPack pack);
  // 1 taken (the oldest), 0 empty.
  int GetFromBuf(tagBulkPack& pack);
  // A copy of the oldest packet, left queued: 1, 0 empty.
  int TouchNextPack(tagBulkPack& pack);
  int GetBufRemain();
  int ClearBuf();
  int GetScanSpeed();
  // 0 full data, 1 baseline, 2 incremental; always 1.
  int SetStatus(int status);
  int GetStatus();
  void GetHeadEndPos(int& headPos, int& endPos);
  void SetSeqNo(int seq) { seqNo = seq; }
  void SetBaseParam(tagBaseParam param) { baseParam = param; }

  std::atomic<int32_t> head;  // next packet to take
  std::atomic<int32_t> end;   // next free entry
  int32_t frameCount;         // last packets queued since ClearBuf / GetScanSpeed, at most 2000
  int32_t status;
  int32_t statusTime;         // millisecond clock when status 1 was last entered
  int32_t basePending;        // 1 while frames are taken as baseline frames
  tagBulkPack ring[BULK_RING_SIZE];
  int32_t putPackIdx;         // packet index within the frame, put side
  int32_t getPackIdx;         // the same, take side
  int32_t seqNo;
  tagBaseParam baseParam;
};

extern CBulkBuffer g_cBulkBuffer[IR_DEVICE_NUM];
