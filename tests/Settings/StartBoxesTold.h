#pragma once
// The boxes a start shows, kept as texts in place of the windows while an
// object of this lives (the settings hooks as they were once it is gone);
// the hooks that would act on the rest of the service are left unset.

#include <QString>
#include <QStringList>

#include "Settings/SettingsHooks.h"

namespace tessaly::test {

class StartBoxesTold {
 public:
  StartBoxesTold() : saved_(Settings_Hooks()) {
    Settings_Hooks().warnUser = [this](const QString& text) { boxes_ << text; };
    Settings_Hooks().showFatalVersionBox = [this](const QString&) { boxes_ << "the version box"; };
    Settings_Hooks().showFolderNotWritableBox = [this](const QString& folder) { boxes_ << "the folder box " + folder; };
    Settings_Hooks().applyTuio = nullptr;
    Settings_Hooks().applyPsThreshold = nullptr;
    Settings_Hooks().languageChanged = nullptr;
  }
  ~StartBoxesTold() { Settings_Hooks() = saved_; }
  StartBoxesTold(const StartBoxesTold&) = delete;
  StartBoxesTold& operator=(const StartBoxesTold&) = delete;

  // The boxes told since the last take, in order.
  QStringList take() {
    QStringList told = boxes_;
    boxes_.clear();
    return told;
  }

 private:
  SettingsHooks saved_;
  QStringList boxes_;
};

}  // namespace tessaly::test
