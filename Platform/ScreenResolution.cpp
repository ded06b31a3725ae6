/*
 * Keeps one resolution backend for the process behind a mutex and creates the XRandR one when none
 * is held. The lock covers the pointer only, not calls made through it, so a reference from
 * screenResolution() is good only until the next installScreenResolution().
 */
#include "Platform/ScreenResolution.h"

#include <algorithm>
#include <mutex>

namespace tessaly::platform {
namespace {

std::mutex g_resolutionMutex;
std::unique_ptr<ScreenResolution> g_resolution;

}  // namespace

ScreenResolution& screenResolution() {
  std::lock_guard<std::mutex> lock(g_resolutionMutex);
  if (!g_resolution) g_resolution = createXRandrScreenResolution();
  return *g_resolution;
}

void installScreenResolution(std::unique_ptr<ScreenResolution> backend) {
  std::lock_guard<std::mutex> lock(g_resolutionMutex);
  g_resolution = std::move(backend);
}

VirtualScreenResolution::VirtualScreenResolution(std::vector<std::pair<int, int>> offered,
                                                 std::pair<int, int> current)
    : offered_(std::move(offered)), current_(current) {}

ResolutionChange VirtualScreenResolution::change(int width, int height) {
  const std::pair<int, int> size(width, height);
  // Recorded before the lookup, so requests() also lists the sizes that were refused.
  requests_.push_back(size);
  if (std::find(offered_.begin(), offered_.end(), size) == offered_.end()) return ResolutionChange::NotOffered;
  current_ = size;
  return ResolutionChange::Changed;
}

}  // namespace tessaly::platform
