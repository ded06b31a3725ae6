#pragma once
// The read pipe of an open interface in the Linux USB backend: one
// asynchronous bulk-in transfer is always under way; what it brings waits in
// pending for the reads, and an eventfd is set while it waits; the reader
// sleeps on a wait set of that eventfd and libusb's descriptors. Each
// completion, on the thread that handles the interface's events (mostly its
// reader), submits the transfer again: without that the pipe would fall
// silent after one packet. The submission is a member so that the completion
// can be driven without a device (libusb has no loopback device).

#include <libusb.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tessaly::platform::linuxusb {

struct BulkInPipe {
  // Set by the owner before the first submission.
  std::mutex* mutex = nullptr;          // guards everything below
  int (*submit)(libusb_transfer*) = libusb_submit_transfer;
  std::string path;                     // the device, in log lines

  std::vector<std::uint8_t> pending;    // bytes not read yet
  bool reading = false;  // submitted, its last completion not yet run
  bool closing = false;  // not submitted again
  int failures = 0;      // failed completions in a row
  int readyFd = -1;      // set while pending holds bytes (and once closed)
  bool ready = false;
};

// Completions that fail in a row after which the pipe stops (the removal of
// the device still comes through hotplug).
constexpr int kMaxBulkInFailures = 3;
// Bytes a reader that never reads leaves behind; the oldest beyond go.
constexpr std::size_t kMaxPendingBulkInBytes = 64 * 1024;

// Under pipe.mutex: sets or clears the pipe's eventfd.
void setBulkInReady(BulkInPipe& pipe, bool ready);

// The wait set of an open interface's reader: an epoll set of the pipe's
// descriptor readyFd and the context's own descriptors, which follow it as
// libusb adds and removes them, so that one poll of it wakes for bytes
// waiting as for a transfer to finish. The set's descriptor, or -1.
int openReaderWaitSet(int readyFd, libusb_context* context);

// The completion of the pipe's transfer (its user_data is the BulkInPipe):
// keeps the bytes, sets the descriptor and submits the transfer again unless
// the pipe is closing, the transfer was cancelled, the device is gone or it
// failed kMaxBulkInFailures times in a row.
void LIBUSB_CALL bulkInCompleted(libusb_transfer* transfer);

}  // namespace tessaly::platform::linuxusb
