#pragma once
// The screen resolution service: switches the desktop's primary screen to
// another of the sizes it offers. One backend serves the process: XRandR on
// the X display by default; tests install the virtual backend, or an XRandR
// backend on an X server of their own.

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tessaly::platform {

enum class ResolutionChange {
  Changed,     // the screen has the asked size now (read back after the change)
  NotOffered,  // the screen offers no mode of that size: nothing was changed
  Failed,      // no display, no resolution control, or the change did not hold
};

class ScreenResolution {
 public:
  virtual ~ScreenResolution() = default;
  // Switches the primary screen to width x height when the screen offers a
  // mode of that size. GUI thread.
  virtual ResolutionChange change(int width, int height) = 0;
};

// The process's backend: on first use the XRandR backend on $DISPLAY.
ScreenResolution& screenResolution();
// Replaces the backend (nullptr: back to the default on next use).
void installScreenResolution(std::unique_ptr<ScreenResolution> backend);

// The XRandR backend on the named X display ("" = $DISPLAY). It opens its own
// connection for each change.
std::unique_ptr<ScreenResolution> createXRandrScreenResolution(const std::string& displayName = std::string());

// The virtual backend: a screen with a list of offered sizes and a current
// one; it records every request.
class VirtualScreenResolution : public ScreenResolution {
 public:
  VirtualScreenResolution(std::vector<std::pair<int, int>> offered, std::pair<int, int> current);
  ResolutionChange change(int width, int height) override;

  std::pair<int, int> current() const { return current_; }
  const std::vector<std::pair<int, int>>& requests() const { return requests_; }

 private:
  std::vector<std::pair<int, int>> offered_;
  std::pair<int, int> current_;
  std::vector<std::pair<int, int>> requests_;
};

}  // namespace tessaly::platform
