#pragma once
// serverconfig.dat as a whole: the numbering of its groups, the two
// dispatchers that read or write one group by its number, and the save of the
// groups that the settings dialog edits.

#include <QSettings>

// One value per group (or family of groups) of serverconfig.dat.
enum field_type : int {
  FIELD_COMMON = 0,
  FIELD_PATH = 1,
  FIELD_HOTKEYSET = 2,
  FIELD_SCANSET = 3,
  FIELD_CONNECTION = 4,
  FIELD_LANGUAGE = 5,
  FIELD_IRPARAM = 6,
  FIELD_PSPARAM = 7,
  FIELD_EMPARAM = 8,
  FIELD_EMIRPARAM = 9,
  FIELD_IRNEXT = 10,
  FIELD_LAN = 11,
  FIELD_DIAGNOSE = 12,
  FIELD_BOARDPOSITION = 13,
  FIELD_BOARDSCREEN1 = 14,
  FIELD_BOARDSCREEN2 = 15,
  FIELD_AP = 16,
  FIELD_POINTINFO = 17,
  FIELD_CLASS = 18,
  FIELD_AUTO = 19,
  FIELD_CAPPARAM = 20,
  FIELD_MT = 21,
  FIELD_SCREENRESOLUTION = 22,
  FIELD_TUIO = 23,
  FIELD_RESERVED24 = 24,
  FIELD_RESERVED25 = 25,
  FIELD_PCBA = 26,
  FIELD_NODRIVERCALIBRATE = 27,
  FIELD_PROJECTOR = 28,
};

constexpr int SERVERCONFIG_PATH_LEN = 400;

// "<folder>/serverconfig.dat" into path (SERVERCONFIG_PATH_LEN bytes).
void FormatServerConfigPath(char* path, const char* folder);

// Reads group field into its globals; groups without a reader do nothing, a
// value outside 0..28 is logged and ignored.
void ReadConfigByField(QSettings& settings, field_type field);
// Writes group field from its globals; groups without a writer do nothing, a
// value outside 0..28 is logged and ignored.
void SaveConfigByField(QSettings& settings, field_type field);
// Writes the groups that the settings dialog edits into the working
// serverconfig.dat; a missing file is logged and not created. False when the
// settings were not saved (missing file, not a regular file, a folder or disk
// that cannot be written: logged at level 3), so the caller can tell the
// user; what was not saved is held with the settings the service holds
// (IniFile::holdUnsaved), so that the quit writes it or keeps it in its copy.
// A run whose working folder was refused (RefusedWorkingFolder) holds them
// so, and saves nothing.
bool SaveConfigToFile();
// The quit's save: writes the keys that may have changed while the service
// ran (connection, board screens, composite-board keys, the multi-touch
// switch, the language when COMMON/savelangtype is 1) into the settings file
// at path; a file emptied, cut, removed or stripped of a group or key while
// the service ran is written whole, from the settings last read (IniFile),
// never with these keys alone.
// True when the file was written (or held them already). A failure
// (the file is not a regular file, cannot be read or written, the disk is
// full) is logged at level 3, the settings are kept for the user
// (RecordSettingsNotSaved), and the caller must not report the save as done.
// A run whose working folder was refused writes nothing: the settings are
// kept so for the refused folder's settings file, with the keys the run
// changed (those whose values differ from what it started from, and those
// of a copy of an earlier such run it held over its file): the folder's
// next start puts only those over its file.
bool SaveQuitSettings(const char* path);
// A run whose working folder was refused notes, once its settings load is
// done, what its quit would write of the settings file at path now: what
// it started from. Nothing for any other run.
void NoteWhatTheRunStartsFrom(const QString& path);
