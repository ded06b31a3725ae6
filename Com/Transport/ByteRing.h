#pragma once
// The receive ring of the socket transports: bytes come in at the end and
// are looked at and taken from the front. Unread bytes are never overwritten:
// a writer asks for room first. Used by one thread.

#include <algorithm>
#include <cstring>

template <int Size>
class ByteRing {
 public:
  static constexpr int kSize = Size;

  int Len() const { return m_nLen; }
  int Room() const { return Size - m_nLen; }
  // The byte i places behind the front (i < Len()).
  char At(int i) const { return m_acBuf[(m_nStart + i) % Size]; }
  // The first n bytes (n <= Len()) into dst, in ring order, left in the ring.
  void Peek(char* dst, int n) const {
    for (int i = 0; i < n; ++i) dst[i] = At(i);
  }
  void Drop(int n) {
    m_nStart = (m_nStart + n) % Size;
    m_nLen -= n;
  }
  // n bytes (n <= Room()) behind the last.
  void Append(const char* data, int n) {
    for (int i = 0; i < n; ++i) m_acBuf[(m_nStart + m_nLen + i) % Size] = data[i];
    m_nLen += n;
  }
  // A read straight into the ring: the free bytes after the last one, in one
  // piece (ContiguousRoom of them: up to the ring's end or the front);
  // Commit counts what was put there.
  char* Tail() { return m_acBuf + (m_nStart + m_nLen) % Size; }
  int ContiguousRoom() const { return std::min(Size - End(), Room()); }
  void Commit(int n) { m_nLen += n; }
  // Moves the unread bytes to the start when the front has passed mark and
  // they do not wrap, so that the next reads find their room in one piece.
  void CompactPast(int mark) {
    if (m_nStart > mark && m_nStart + m_nLen <= Size) {
      std::memmove(m_acBuf, m_acBuf + m_nStart, static_cast<size_t>(m_nLen));
      m_nStart = 0;
    }
  }
  void Clear() { m_nStart = m_nLen = 0; }
  // For log lines: the front's index and the end's.
  int Start() const { return m_nStart; }
  int End() const { return (m_nStart + m_nLen) % Size; }

 private:
  char m_acBuf[Size] = {};
  int m_nStart = 0;
  int m_nLen = 0;
};
