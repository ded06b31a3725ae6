#include "Com/Transport/ByteRing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>

namespace {

// The ring against a plain queue of bytes: every way in and out, many times
// around the ring's end, with what it holds compared after each step.
TEST(ByteRing, HoldsWhatAQueueHoldsThroughEveryWayInAndOut) {
  ByteRing<8> ring;
  std::deque<char> model;
  std::mt19937 random(7);
  char next = 'a';
  auto fresh = [&next] {
    const char c = next;
    next = next == 'z' ? 'a' : static_cast<char>(next + 1);
    return c;
  };
  for (int step = 0; step < 5000; ++step) {
    switch (random() % 5) {
      case 0: {  // append
        const int n = static_cast<int>(random() % (ring.Room() + 1));
        std::string bytes;
        for (int i = 0; i < n; ++i) bytes += fresh();
        ring.Append(bytes.data(), n);
        model.insert(model.end(), bytes.begin(), bytes.end());
        break;
      }
      case 1: {  // a read straight into the tail
        const int room = ring.ContiguousRoom();
        ASSERT_LE(room, ring.Room());
        // The tail's room reaches the ring's end or the front, whichever is nearer.
        ASSERT_EQ(room, ring.Room() == 0 ? 0 : std::min(ring.Room(), 8 - ring.End()));
        const int n = room == 0 ? 0 : static_cast<int>(random() % (room + 1));
        for (int i = 0; i < n; ++i) {
          const char c = fresh();
          ring.Tail()[i] = c;
          model.push_back(c);
        }
        ring.Commit(n);
        break;
      }
      case 2: {  // take from the front
        const int n = static_cast<int>(random() % (ring.Len() + 1));
        char out[8] = {};
        ring.Peek(out, n);
        ring.Drop(n);
        for (int i = 0; i < n; ++i) {
          ASSERT_EQ(out[i], model.front());
          model.pop_front();
        }
        break;
      }
      case 3: {  // compaction keeps the bytes and their order
        const int start = ring.Start();
        ring.CompactPast(2);
        if (start > 2 && start + ring.Len() <= 8)
          ASSERT_EQ(ring.Start(), 0);
        else
          ASSERT_EQ(ring.Start(), start);
        break;
      }
      default:
        if (random() % 50 == 0) {
          ring.Clear();
          model.clear();
        }
        break;
    }
    ASSERT_EQ(ring.Len(), static_cast<int>(model.size()));
    ASSERT_EQ(ring.Room(), 8 - ring.Len());
    ASSERT_EQ(ring.End(), (ring.Start() + ring.Len()) % 8);
    for (int i = 0; i < ring.Len(); ++i) ASSERT_EQ(ring.At(i), model[static_cast<size_t>(i)]) << "step " << step;
  }
}

}  // namespace
