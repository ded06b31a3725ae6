#pragma once
// The service's writers of the settings file, for tests of what a save
// writes over a file someone changed: each is opened on the file before the
// change and saves after it, writing its key as 5.

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "Settings/IniFile.h"
#include "Settings/SettingsFile.h"
#include "Settings/SettingsGlobals.h"
#include "Settings/SingleKeySettings.h"

namespace tessaly::test {

struct SettingsWriter {
  using Save = std::function<bool()>;
  const char* what;
  std::function<Save(const QString&)> open;
  const char* key;
  bool createsAMissingFile;
};

// The quit, the settings window, one key, and a writer that read the file
// before the change.
inline std::vector<SettingsWriter> settingsWriters() {
  return {
      {"the quit",
       [](const QString& f) {
         return [f] {
           g_nDualMode = 5;
           return SaveQuitSettings(f.toLocal8Bit().constData());
         };
       },
       "COMMON/DUAL", true},
      {"the settings window",
       [](const QString&) {
         return [] {
           g_nDebugLevel = 5;
           return SaveConfigToFile();
         };
       },
       "COMMON/debuglevel", false},
      {"a single key",
       [](const QString& f) {
         return [f] {
           ChangeConfigInfo("COMMON/DUAL", 5, f.toLocal8Bit().constData());
           return true;
         };
       },
       "COMMON/DUAL", false},
      {"a writer that read the file before",
       [](const QString& f) {
         auto file = std::make_shared<tessaly::settings::IniFile>(f, tessaly::settings::Codec::System,
                                                                  tessaly::settings::IniFile::ReadWrite);
         (*file)->setValue("COMMON/DUAL", 5);
         return [file] { return file->save(); };
       },
       "COMMON/DUAL", true},
  };
}

}  // namespace tessaly::test
