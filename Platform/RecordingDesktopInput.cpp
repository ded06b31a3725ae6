/*
 * Records desktop input calls as DesktopEvent values instead of carrying them out, so that a
 * caller can read them back and compare them. The input calls build an event with a factory and
 * hand it to record(), which may refuse it, tracks the held buttons and appends it. The event
 * list, held buttons, forced result and closed flag share one mutex.
 */
#include "Platform/RecordingDesktopInput.h"

#include <algorithm>

#include <utility>

namespace tessaly::platform {

DesktopEvent DesktopEvent::move(int x, int y) {
  DesktopEvent e;
  e.kind = Kind::Move;
  e.x = x;
  e.y = y;
  return e;
}

DesktopEvent DesktopEvent::press(MouseButton button, int clickCount) {
  DesktopEvent e;
  e.kind = Kind::Press;
  e.button = button;
  e.clickCount = clickCount;
  return e;
}

DesktopEvent DesktopEvent::release(MouseButton button, int clickCount) {
  DesktopEvent e;
  e.kind = Kind::Release;
  e.button = button;
  e.clickCount = clickCount;
  return e;
}

DesktopEvent DesktopEvent::wheel(int steps) {
  DesktopEvent e;
  e.kind = Kind::Wheel;
  e.steps = steps;
  return e;
}

DesktopEvent DesktopEvent::chord(std::vector<KeySym> keys) {
  DesktopEvent e;
  e.kind = Kind::KeyChord;
  e.keys = std::move(keys);
  return e;
}

// Fields that the kind does not use count too, so a hand-built event must match the factory's in
// those as well.
bool DesktopEvent::operator==(const DesktopEvent& o) const {
  return kind == o.kind && x == o.x && y == o.y && button == o.button && clickCount == o.clickCount &&
         steps == o.steps && keys == o.keys;
}

int RecordingDesktopInput::movePointer(int x, int y) { return record(DesktopEvent::move(x, y)); }

int RecordingDesktopInput::pressButton(MouseButton button, int clickCount) {
  return record(DesktopEvent::press(button, clickCount));
}

int RecordingDesktopInput::releaseButton(MouseButton button, int clickCount) {
  return record(DesktopEvent::release(button, clickCount));
}

int RecordingDesktopInput::scrollWheel(int steps) { return record(DesktopEvent::wheel(steps)); }

int RecordingDesktopInput::sendKeyChord(const std::vector<KeySym>& keys) {
  return record(DesktopEvent::chord(keys));
}

std::vector<DesktopEvent> RecordingDesktopInput::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

// Copying and emptying happen under one lock, so an event recorded meanwhile is neither lost nor
// returned twice, as it could be with events() followed by clear().
std::vector<DesktopEvent> RecordingDesktopInput::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<DesktopEvent> out;
  out.swap(events_);
  return out;
}

void RecordingDesktopInput::followDesktop(int left, int top, int width, int height) {
  std::lock_guard<std::mutex> lock(mutex_);
  desktop_ = {left, top, width, height};
}

std::vector<int> RecordingDesktopInput::desktop() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return desktop_;
}

// Held buttons stay held: a press cleared here still gets its release from releaseAllPressed.
void RecordingDesktopInput::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

// A nonzero result makes later input calls return it and record nothing; 0 resumes recording.
void RecordingDesktopInput::setResult(int result) {
  std::lock_guard<std::mutex> lock(mutex_);
  result_ = result;
}

int RecordingDesktopInput::releaseAllPressed() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Appended directly, not through record(), which would lock the mutex again and could refuse the
  // release.
  for (MouseButton button : held_) events_.push_back(DesktopEvent::release(button, 1));
  held_.clear();
  return 0;
}

void RecordingDesktopInput::shutdown() {
  // Locks the mutex itself, so it must run before the lock below.
  releaseAllPressed();
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
}

// Closed wins over a forced result, and a refused event leaves the held buttons unchanged.
int RecordingDesktopInput::record(DesktopEvent event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return 1;
  if (result_ != 0) return result_;
  if (event.kind == DesktopEvent::Kind::Press) {
    // Each button is listed once, so two presses without a release give one release at shutdown.
    if (std::find(held_.begin(), held_.end(), event.button) == held_.end()) held_.push_back(event.button);
  } else if (event.kind == DesktopEvent::Kind::Release) {
    held_.erase(std::remove(held_.begin(), held_.end(), event.button), held_.end());
  }
  events_.push_back(std::move(event));
  return 0;
}

}  // namespace tessaly::platform
