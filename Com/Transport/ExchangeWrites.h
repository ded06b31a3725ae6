#pragma once
// The one decision of every write the service makes to a board in an
// exchange (a HID report, a command on a serial line or a USB pipe, a
// datagram or a frame on a LAN connection): whether its stop keeps it back,
// and the record of what each decision acted on. The decision and its
// record come from one look at the stop, so a write decided before the quit
// began counts as such however late it reaches the board (its thread may be
// left unscheduled between the look and the write), and a write decided
// once the quit had begun is a thread's last words, nothing else.

namespace tessaly {

// True when the write of bytes goes out; false when its stop holds (the
// line "stop asked, exchange given up." as function's is logged). Counted
// in the record either way; a length below 0 (a writer's own error) counts
// no bytes.
bool exchangeWriteGoesOut(int bytes, const char* function);

// What the decisions acted on since the process began.
struct ExchangeWriteRecord {
  unsigned long long writesBeforeQuit = 0;  // decided while the quit had not begun
  unsigned long long bytesBeforeQuit = 0;
  unsigned long long lastWordsWrites = 0;   // decided once it had: a thread's last words
  unsigned long long lastWordsBytes = 0;
  unsigned long long keptBack = 0;          // not written: their stop held
};
ExchangeWriteRecord exchangeWriteRecord();

}  // namespace tessaly
