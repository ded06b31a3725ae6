#pragma once
// What reading the settings asks of the layers above the store: a proximity
// threshold to send to the boards, the TUIO output to start or stop, a
// warning, the fatal version box, the unwritable-folder box or the box of a
// settings file that could not be read to show, the
// language just read to follow. The start-up installs them; a hook left empty
// does nothing, so the store also runs on its own (tests, tools).

#include <QString>
#include <functional>

struct SettingsHooks {
  std::function<void(int threshold)> applyPsThreshold;
  std::function<void(bool enable, const char* host, int port)> applyTuio;
  std::function<void(const QString& text)> warnUser;
  // Whether a termination signal ended the last warning box before the
  // user answered it (asked once: it answers false until the next box).
  // Empty: the process is asked whether a signal came.
  std::function<bool()> lastWarningUnanswered;
  // The shipped settings file is of another version (start-up then ends);
  // copy names a whole copy of this build's settings that a quit kept aside,
  // empty when there is none.
  std::function<void(const QString& copy)> showFatalVersionBox;
  // The shipped configuration folder cannot be written, so no settings file
  // could be made: a box naming the folder (start-up then ends).
  std::function<void(const QString& folder)> showFolderNotWritableBox;
  // A settings file that is there could not be read (why: the cause, such
  // as a name too long for its private copy): a box naming the file and the
  // cause (start-up then ends).
  std::function<void(const QString& path, const QString& why)> showSettingsNotReadBox;
  // The current language code has been (re)read; called on the reader's thread.
  std::function<void(const QString& code)> languageChanged;
};

// The one set of hooks of the process.
SettingsHooks& Settings_Hooks();
