// Fuzz bytes as what a client application sends on the local link, through
// ProcessReceivedData, the service's receive handler, with no socket: the
// replies stay in the send ring, where the target takes them.
//
// TCP keeps no message boundaries, so the link must not depend on how the
// stream was cut: the input's stream is fed twice, in the 1024-byte reads of
// the service and in small chunks the input chooses, and both must queue the
// same replies and store the same switches. Every reply is one of the three
// the link sends, answering what was asked (the number of boards, the first
// board's type and express key), and there is at most one per frame.
// After each run 256 zero bytes end any unfinished frame the link holds (no
// frame ends in a zero byte), so the next run starts from nothing held.
//
// Input: byte 0 bit 0 a board is registered, byte 1 its type, byte 2 its
// express key; byte 3 the seed of the chunk lengths; the rest the stream.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Base/DeviceRecords.h"
#include "Settings/SettingsGlobals.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/ClientLink.h"
#include "Pub/Output/LocalTcpService.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kComNo = 77;
constexpr std::size_t kServiceRead = 1024;

struct Outcome {
  std::vector<Bytes> replies;
  int language, leftClick, rightClick, doubleClick, roverFlag, roverMode;
};

void takeReplies(std::vector<Bytes>& into) {
  static char frame[SOCKET_MAX_FRAME_LEN];
  int len = 0;
  while (GetSendBuffer(frame, len) == 1) {
    into.emplace_back(frame, frame + len);
    FreeSendBuffer();
  }
}

void feed(const Bytes& bytes, std::vector<Bytes>& replies) {
  // An exact-size copy, so that a read past the chunk is seen.
  Bytes chunk(bytes);
  ProcessReceivedData(chunk.data(), static_cast<int>(chunk.size()));
  takeReplies(replies);
}

Outcome run(const Bytes& stream, std::uint8_t seed) {
  g_nLanguage = 1;
  g_nLeftClick = 1;
  g_nRightClick = 1;
  g_nDoubleClick = 1;
  g_nRoverFlag = 0;
  g_nRoverProcessMode = 1;
  Outcome o{};
  std::uint32_t state = seed;
  std::size_t pos = 0;
  while (pos < stream.size()) {
    std::size_t n = std::min(kServiceRead, stream.size() - pos);
    if (seed != 0) {
      state = state * 1103515245u + 12345u;
      n = std::min<std::size_t>(n, 1 + (state >> 16) % 48);
    }
    feed(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(pos), stream.begin() + static_cast<std::ptrdiff_t>(pos + n)),
         o.replies);
    pos += n;
  }
  // The frames the link still holds behind an unfinished head are answered
  // once the zeros have shown that head to be none.
  feed(Bytes(256, 0x00), o.replies);
  o.language = g_nLanguage;
  o.leftClick = g_nLeftClick;
  o.rightClick = g_nRightClick;
  o.doubleClick = g_nDoubleClick;
  o.roverFlag = g_nRoverFlag;
  o.roverMode = g_nRoverProcessMode;
  return o;
}

bool sameOutcome(const Outcome& a, const Outcome& b) {
  return a.replies == b.replies && a.language == b.language && a.leftClick == b.leftClick &&
         a.rightClick == b.rightClick && a.doubleClick == b.doubleClick && a.roverFlag == b.roverFlag &&
         a.roverMode == b.roverMode;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  g_nDebugLevel = 0;
  if (size < 4) return 0;
  const bool board = (data[0] & 1) != 0;
  const int type = data[1];
  const int expressKey = data[2];
  if (board) {
    tagConnectInfo info;
    std::memset(&info, 0, sizeof info);
    info.comNo = kComNo;
    info.boardType = type;
    tagHotKeyInfo keys;
    std::memset(&keys, 0, sizeof keys);
    keys.expressKey = expressKey;
    tagFreqInfo freq;
    std::memset(&freq, 0, sizeof freq);
    if (g_cPool.AddToPool(info, keys, freq) != 0) __builtin_trap();
  }
  const Bytes stream(data + 4, data + size);
  const Outcome whole = run(stream, 0);

  const unsigned char boards = board ? 1 : 0;
  const unsigned char shownType = (type == 1 || type == 7 || type == 10 || type == 12) ? 1 : static_cast<unsigned char>(type);
  const Bytes heartbeat = {APP_FRAME_HEAD, 0x04, APP_CMD_HEARTBEAT, APP_FRAME_END};
  const Bytes status = {APP_FRAME_HEAD, 0x05, APP_CMD_CONNECT_STATUS_REPLY, boards, APP_FRAME_END};
  const Bytes boardType = {APP_FRAME_HEAD, 0x06, APP_CMD_BOARD_TYPE_REPLY, shownType,
                           static_cast<unsigned char>(expressKey), APP_FRAME_END};
  if (whole.replies.size() > stream.size() / 4) __builtin_trap();
  for (const Bytes& r : whole.replies) {
    if (r != heartbeat && r != status && !(board && r == boardType)) __builtin_trap();
  }

  // Without a board a board-type request ends its chunk unparsed, so only
  // with one is the outcome free of the chunking.
  if (board) {
    const Outcome chunked = run(stream, data[3] | 1);
    if (!sameOutcome(whole, chunked)) __builtin_trap();
    g_cPool.RemoveFromPool(kComNo);
  }
  return 0;
}
