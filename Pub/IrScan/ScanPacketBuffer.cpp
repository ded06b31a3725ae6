/*
 * Cuts received scan frames into packets, queues them in a ring and tracks which kind of frame is
 * wanted. PutOneBulkData checks a frame against the current status and passes its packets to
 * PutToBuf, which moves end; GetFromBuf moves head, and TouchNextPack only looks. Both sides judge
 * packet kinds by the shared status, so SetStatus empties the ring whenever it runs. GetStatus can
 * re-enter baseline status and thereby drop what is queued.
 */
#include "Pub/IrScan/ScanPacketBuffer.h"

#include <cstring>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"

namespace {

const unsigned char kFullStart[6] = {0x01, 0x06, 0x01, 0x03, 0x00, 0x00};
const unsigned char kFullEnd[6] = {0x01, 0x06, 0x01, 0x04, 0x00, 0x00};
const unsigned char kBaseStart[6] = {0x05, 0x06, 0x01, 0x00, 0x01, 0x03};
const unsigned char kBaseEnd[6] = {0x05, 0x06, 0x01, 0x00, 0x01, 0x04};

constexpr int kStatusRefreshMs = 6000;

// The first kind of each status (1, 4, 7); middle and last follow it.
int firstKindOf(int status) { return 1 + 3 * status; }

int nextIndex(int i) { return i + 1 >= BULK_RING_SIZE ? 0 : i + 1; }

}  // namespace

CBulkBuffer::CBulkBuffer() : head(0), end(0), frameCount(0), status(0), statusTime(0), basePending(1) {}

void CBulkBuffer::PutOneBulkData(int seq, int len, unsigned char* data) {
  if (status == 2 || seq < 0 || seq >= IR_DEVICE_NUM || data == nullptr) return;
  const long long packets = g_cBaseInfo[seq].GetFullPackNum();
  const long long expected = packets * BULK_PACKET_SIZE;
  if (len != expected) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Wrong Bulk Len(%d, %lld), Abandon!!!!!!!!!\n", len, expected);
    return;
  }
  // Status 2 has already returned, so nonzero here means 1.
  const bool baseline = status != 0;
  const unsigned char* start = baseline ? kBaseStart : kFullStart;
  const unsigned char* finish = baseline ? kBaseEnd : kFullEnd;
  if (memcmp(data, start, 6) != 0) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6,
                   "Wrong Bulk StartPack(%02x %02x %02x %02x %02x %02x), Abandon!!!!!!!!!\n", data[0], data[1],
                   data[2], data[3], data[4], data[5]);
    return;
  }
  // The length check above keeps this inside the frame: the last packet starts 64 bytes before its
  // end.
  if (memcmp(data + len - BULK_PACKET_SIZE, finish, 6) != 0) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Wrong Bulk EndPack, Abandon!!!!!!!!!\n");
    return;
  }
  // A frame is queued whole or not at all: the ring never overruns packets
  // that are still to be taken.
  if (GetBufRemain() + packets > BULK_RING_SIZE - 1) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "Bulk buffer full(%d queued, %lld more), Abandon!!!!!!!!!\n",
                   GetBufRemain(), packets);
    return;
  }
  const int first = firstKindOf(baseline ? 1 : 0);
  for (long long i = 0; i < packets; ++i) {
    tagBulkPack pack;
    memset(&pack, 0, sizeof pack);
    // A five-packet baseline frame gets the kinds 4, 5, 5, 5, 6.
    pack.kind = i == 0 ? first : (i == packets - 1 ? first + 2 : first + 1);
    memcpy(pack.data, data + i * BULK_PACKET_SIZE, BULK_PACKET_SIZE);
    PutToBuf(pack);
  }
}

int CBulkBuffer::PutToBuf(tagBulkPack pack) {
  const int first = firstKindOf(status);
  if (pack.kind < first || pack.kind > first + 2) return 0;
  const int e = end.load(std::memory_order_relaxed);
  const int next = nextIndex(e);
  // One entry always stays unused, because head == end already means empty; the ring therefore
  // holds at most 2999 packets.
  if (next == head.load(std::memory_order_acquire)) return 0;  // full
  ring[e] = pack;
  // Published only after the entry is written, so a consumer that sees the new end also sees the
  // whole packet.
  end.store(next, std::memory_order_release);
  if (frameCount < BULK_MAX_FRAME_COUNT && pack.kind == first + 2) ++frameCount;
  if (pack.kind == first)
    putPackIdx = 0;
  else if (pack.kind == first + 1)
    ++putPackIdx;
  return 1;
}

int CBulkBuffer::GetFromBuf(tagBulkPack& pack) {
  const int h = head.load(std::memory_order_relaxed);
  if (h == end.load(std::memory_order_acquire)) return 0;
  pack = ring[h];
  // The copy must come first: moving head gives the entry back to the producer.
  head.store(nextIndex(h), std::memory_order_release);
  const int first = firstKindOf(status);
  if (pack.kind == first)
    getPackIdx = 0;
  else if (pack.kind == first + 1)
    ++getPackIdx;
  return 1;
}

int CBulkBuffer::TouchNextPack(tagBulkPack& pack) {
  const int h = head.load(std::memory_order_relaxed);
  if (h == end.load(std::memory_order_acquire)) return 0;
  pack = ring[h];
  return 1;
}

int CBulkBuffer::GetBufRemain() {
  const int n = end.load(std::memory_order_acquire) - head.load(std::memory_order_acquire);
  // After a wrap end is below head: head 2998 and end 3 give -2995 + 3000 = 5 packets.
  return n < 0 ? n + BULK_RING_SIZE : n;
}

// Writes the indexes of both sides, so no put or take may run at the same time. The packets
// themselves are not erased.
int CBulkBuffer::ClearBuf() {
  head.store(0, std::memory_order_release);
  end.store(0, std::memory_order_release);
  frameCount = 0;
  return 1;
}

// Reading restarts the count, so the result covers the time since the previous call or the last
// ClearBuf.
int CBulkBuffer::GetScanSpeed() {
  const int count = frameCount;
  frameCount = 0;
  return count;
}

int CBulkBuffer::SetStatus(int newStatus) {
  status = newStatus;
  if (newStatus == 1) statusTime = Pub_GetCurrentTimeClick();
  ClearBuf();
  basePending = 1;
  // GBK texts: entering full-data / baseline / incremental mode, clearing the buffer.
  static const char* const kModeText[3] = {
      "\xbd\xf8\xc8\xeb\xc8\xab\xca\xfd\xbe\xdd\xc4\xa3\xca\xbd\xa3\xac\xc7\xe5\xb3\xfd\xbb\xba\xb3\xe5\xc7\xf8"
      "\xa3\xa1\xa3\xa1\xa3\xa1",
      "\xbd\xf8\xc8\xeb\xbb\xf9\xd7\xbc\xd6\xb5\xc4\xa3\xca\xbd\xa3\xac\xc7\xe5\xb3\xfd\xbb\xba\xb3\xe5\xc7\xf8"
      "\xa3\xa1\xa3\xa1\xa3\xa1",
      "\xbd\xf8\xc8\xeb\xd4\xf6\xc1\xbf\xc4\xa3\xca\xbd\xa3\xac\xc7\xe5\xb3\xfd\xbb\xba\xb3\xe5\xc7\xf8\xa3\xa1"
      "\xa3\xa1\xa3\xa1",
  };
  if (newStatus >= 0 && newStatus <= 2)
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "%sbaseFromHardware=%d, getBaseOK=%d", kModeText[newStatus],
                   baseParam.baseFromHardware, baseParam.getBaseOK);
  if (status == 1 && baseParam.baseFromHardware == 0) {
    // The driver acquires the baseline itself: the buffer goes back to full
    // data at once and the device's baseline starts over.
    if (baseParam.getBaseOK == 1) basePending = 0;
    // With basePending cleared above, GetStatus now gives 0; otherwise it gives 3 and full-data
    // frames serve as the baseline.
    status = 0;
    if (seqNo >= 0 && seqNo < IR_DEVICE_NUM) g_cBaseInfo[seqNo].RefreshBase();
  }
  return 1;
}

int CBulkBuffer::GetStatus() {
  // Baseline status that has lasted more than 6000 ms is entered afresh, which clears the ring and
  // restarts the clock.
  if (status == 1 && Pub_GetCurrentTimeClick() - statusTime > kStatusRefreshMs) SetStatus(1);
  return status + 3 * basePending;
}

void CBulkBuffer::GetHeadEndPos(int& headPos, int& endPos) {
  headPos = head.load(std::memory_order_acquire);
  endPos = end.load(std::memory_order_acquire);
}
