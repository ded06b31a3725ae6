// The input of the decoder targets as a run of chunks: one control byte,
// then the chunk, whose length is the control byte's low 6 bits (0..63; the
// input's end cuts the last chunk short). What the top 2 bits mean is the
// target's own.

#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace fuzzchunks {

// Calls each(control, chunk, len) for every chunk, front to back. The chunk
// lies in a buffer of exactly its length, so that a read past it is seen by
// the address sanitizer.
template <typename Each>
void forEachChunk(const std::uint8_t* data, std::size_t size, Each each) {
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t control = data[at++];
    std::size_t len = control & 0x3F;
    if (len > size - at) len = size - at;
    std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[len ? len : 1]);
    if (len) std::memcpy(chunk.get(), data + at, len);
    at += len;
    each(control, chunk.get(), len);
  }
}

}  // namespace fuzzchunks
