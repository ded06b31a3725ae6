#pragma once
// The ground of a test that runs boards' threads on the real clock, as a quit
// meets them: the real clock, sleep and pause (whatever an earlier test put
// in their place), and the desktop's input recorded, not sent to a display.

#include <memory>

#include "Base/Runtime.h"
#include "Platform/DesktopInput.h"
#include "Platform/Pause.h"
#include "Platform/RecordingDesktopInput.h"

namespace tessaly::test {

inline void useRealTimeAndRecordedDesktop() {
  tessaly::setClockForTesting(nullptr);
  tessaly::setSleepForTesting(nullptr);
  tessaly::platform::setPauseForTesting(nullptr);
  tessaly::platform::installDesktopInput(std::make_unique<tessaly::platform::RecordingDesktopInput>());
}

}  // namespace tessaly::test
