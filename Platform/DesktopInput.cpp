#include "Platform/DesktopInput.h"

#include <mutex>

namespace tessaly::platform {
namespace {

std::mutex g_desktopInputMutex;
std::unique_ptr<DesktopInput> g_desktopInput;

}  // namespace

DesktopInput& desktopInput() {
  std::lock_guard<std::mutex> lock(g_desktopInputMutex);
  if (!g_desktopInput) g_desktopInput = createXTestDesktopInput();
  return *g_desktopInput;
}

void installDesktopInput(std::unique_ptr<DesktopInput> backend) {
  std::lock_guard<std::mutex> lock(g_desktopInputMutex);
  g_desktopInput = std::move(backend);
}

}  // namespace tessaly::platform
