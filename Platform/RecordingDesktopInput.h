#pragma once
// The virtual backend of the desktop input service: it posts nothing and keeps
// every request, in order, for tests to inspect. Thread-safe.

#include <mutex>
#include <vector>

#include "Platform/DesktopInput.h"

namespace tessaly::platform {

struct DesktopEvent {
  enum class Kind { Move, Press, Release, Wheel, KeyChord };
  Kind kind = Kind::Move;
  int x = 0;  // Move
  int y = 0;
  MouseButton button = MouseButton::Left;  // Press, Release
  int clickCount = 0;
  int steps = 0;              // Wheel
  std::vector<KeySym> keys;   // KeyChord, as requested

  static DesktopEvent move(int x, int y);
  static DesktopEvent press(MouseButton button, int clickCount);
  static DesktopEvent release(MouseButton button, int clickCount);
  static DesktopEvent wheel(int steps);
  static DesktopEvent chord(std::vector<KeySym> keys);

  bool operator==(const DesktopEvent& o) const;
  bool operator!=(const DesktopEvent& o) const { return !(*this == o); }
};

class RecordingDesktopInput final : public DesktopInput {
 public:
  int movePointer(int x, int y) override;
  int pressButton(MouseButton button, int clickCount) override;
  int releaseButton(MouseButton button, int clickCount) override;
  int scrollWheel(int steps) override;
  int sendKeyChord(const std::vector<KeySym>& keys) override;
  // Records a release (click count 1) for each button pressed and not yet
  // released, in the order they were pressed.
  int releaseAllPressed() override;
  bool waitUntilPosted(int) override { return true; }
  // Releases what is held, as above; every later call returns 1.
  void shutdown() override;

  // Keeps the rectangle for desktop().
  void followDesktop(int left, int top, int width, int height) override;
  // The last rectangle given to followDesktop: left, top, width, height (all
  // 0 before the first).
  std::vector<int> desktop() const;

  // A copy of the events recorded so far.
  std::vector<DesktopEvent> events() const;
  // Returns the events recorded so far and forgets them.
  std::vector<DesktopEvent> take();
  void clear();
  // Every later call returns this code (0: success) and, when not 0, records
  // nothing, as a backend that cannot post would.
  void setResult(int result);

 private:
  int record(DesktopEvent event);

  mutable std::mutex mutex_;
  std::vector<DesktopEvent> events_;
  int result_ = 0;
  bool closed_ = false;
  std::vector<MouseButton> held_;
  std::vector<int> desktop_ = {0, 0, 0, 0};
};

}  // namespace tessaly::platform
