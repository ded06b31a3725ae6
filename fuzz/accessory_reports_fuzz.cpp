// Fuzz bytes as what the accessories send back: a chunk of the NFC module's
// reports for the report walk, and a frame from the access-point box for the
// reply reader and the acknowledgement test.
//
// Input: byte 0 picks the target (bit 0: the box, else the NFC module) and,
// for the NFC walk, the device type recorded before the chunk (bits 1..2: -1,
// 1, 2 or 3); the rest is the chunk or the frame.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Base/AccessoryRecords.h"
#include "Com/Accessory/ApBox.h"
#include "Com/Accessory/NfcLink.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

// Whether a record of the module's form (7E, its length byte, two bytes, its
// kind) stands anywhere in the chunk and passes test: wherever the walk may
// have found one.
template <class Test>
bool anyRecord(const std::vector<std::uint8_t>& chunk, std::uint8_t length, std::uint8_t kind, Test test) {
  const size_t size = 2u + length;
  for (size_t i = 0; i + size <= chunk.size(); ++i)
    if (chunk[i] == 0x7E && chunk[i + 1] == length && chunk[i + 4] == kind && test(chunk.data() + i)) return true;
  return false;
}

void walkReports(const std::uint8_t* data, size_t size, int devType) {
  g_stNFCIDParm.nDevType = devType;
  std::memset(g_stNFCIDParm.szCardId, 0, sizeof g_stNFCIDParm.szCardId);
  // An exact-size copy, so reading past the chunk is caught.
  std::vector<std::uint8_t> chunk(data, data + size);
  const int r = NFCCOM_ProcessData(nullptr, chunk.empty() ? nullptr : chunk.data(), static_cast<int>(size));
  check(r == (size > 4 ? 1 : -1));
  const size_t idLength = strnlen(g_stNFCIDParm.szCardId, sizeof g_stNFCIDParm.szCardId);
  check(idLength <= 31);
  // The type changes only by a device-type record of the chunk.
  const int after = g_stNFCIDParm.nDevType;
  check(after == devType || anyRecord(chunk, 5, 0x60, [after](const std::uint8_t* rec) { return rec[5] == after; }));
  // A card is taken only while the type in effect is not 1: with type 1
  // before the chunk, only after the chunk itself reported another type.
  const bool anotherType = anyRecord(chunk, 5, 0x60, [](const std::uint8_t* rec) { return rec[5] != 1; });
  if (devType == 1 && !anotherType) check(idLength == 0);
  // A card taken is the text of a card record of the chunk.
  if (idLength > 0) {
    check(anyRecord(chunk, 0x24, 0x61, [idLength](const std::uint8_t* rec) {
      return std::memcmp(rec + 5, g_stNFCIDParm.szCardId, idLength) == 0 && (idLength == 31 || rec[5 + idLength] == 0);
    }));
  }
}

void readReply(const std::uint8_t* data, size_t size) {
  std::vector<std::uint8_t> frame(data, data + size);
  char value[AP_VALUE_LEN + 1];
  std::memset(value, 'u', sizeof value);
  const int n = static_cast<int>(size);
  const int taken = APParam_TakeReply(frame.empty() ? nullptr : frame.data(), n, value);
  const bool isReply = size >= 3 && frame[0] == 0x7E && frame[2] == 0x20;
  check(taken == (isReply ? 1 : 0));
  if (taken) {
    check(value[AP_VALUE_LEN] == '\0');
    for (int i = 0; i < AP_VALUE_LEN; ++i) check(value[i] == (4 + i < n ? static_cast<char>(frame[4 + i]) : 0));
  }
  check(APParam_IsAck(frame.empty() ? nullptr : frame.data(), n) == (size >= 3 && frame[0] == 0x7E && frame[2] == 0x30));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const int kDevTypes[4] = {-1, 1, 2, 3};
  if (data[0] & 1)
    readReply(data + 1, size - 1);
  else
    walkReports(data + 1, size - 1, kDevTypes[(data[0] >> 1) & 3]);
  return 0;
}
