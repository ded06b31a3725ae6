#pragma once
// What reading the settings asks of the layers above the store: a proximity
// threshold to send to the boards, the TUIO output to start or stop, a warning
// or the fatal version box to show. The start-up installs them; a hook left
// empty does nothing, so the store also runs on its own (tests, tools).

#include <QString>
#include <functional>

struct SettingsHooks {
  std::function<void(int threshold)> applyPsThreshold;
  std::function<void(bool enable, const char* host, int port)> applyTuio;
  std::function<void(const QString& text)> warnUser;
  std::function<void()> showFatalVersionBox;
};

// The one set of hooks of the process.
SettingsHooks& Settings_Hooks();
