#include "Platform/DesktopInput.h"

#include <mutex>

namespace tessaly::platform {
namespace {

// Neither is ever destroyed: a static destructor would close the backend at
// an unknown point of the exit, after objects it uses may be gone. The
// orderly quit ends the backend instead (shutdownDesktopInput).
std::mutex& ownerMutex() {
  static std::mutex* const mutex = new std::mutex;
  return *mutex;
}
DesktopInput* g_desktopInput = nullptr;

}  // namespace

DesktopInput& desktopInput() {
  std::lock_guard<std::mutex> lock(ownerMutex());
  if (g_desktopInput == nullptr) g_desktopInput = createXTestDesktopInput().release();
  return *g_desktopInput;
}

void installDesktopInput(std::unique_ptr<DesktopInput> backend) {
  DesktopInput* previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(ownerMutex());
    previous = g_desktopInput;
    g_desktopInput = backend.release();
  }
  delete previous;
}

int releasePressedDesktopInput() {
  std::lock_guard<std::mutex> lock(ownerMutex());
  return g_desktopInput != nullptr ? g_desktopInput->releaseAllPressed() : 0;
}

void followDesktop(int left, int top, int width, int height) {
  std::lock_guard<std::mutex> lock(ownerMutex());
  if (g_desktopInput != nullptr) g_desktopInput->followDesktop(left, top, width, height);
}

void shutdownDesktopInput() {
  std::lock_guard<std::mutex> lock(ownerMutex());
  // Kept, closed: a thread that still holds the reference is refused.
  if (g_desktopInput != nullptr) g_desktopInput->shutdown();
}

}  // namespace tessaly::platform
