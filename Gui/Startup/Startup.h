#pragma once
// The start-up and stop steps that span the layers: the GUI basics made before
// the settings load, the registry and scan set-up, the hooks through which the
// settings store reaches the device layer, and the stop sequence that quitting
// and the tool dialogs share.

#include <QString>

class QApplication;

// Connects the settings store's hooks to the device layer and the GUI: a
// proximity threshold read is sent to the board, a TUIO group read starts or
// stops the TUIO server, warnings and the fatal version box are shown, and
// Qt's own texts follow each language read.
void InstallSettingsHooks();

// "3." and the driver version into the Version element of ClientUpdate.xml.
// 1 written (or nothing to write into), 0 when the XML object cannot be made.
int SetDriverVerisonInClientXml();
// Language number and debug level, version into ClientUpdate.xml (not in
// a run whose working folder was refused: RefusedWorkingFolder), screens,
// a leftover old_Tessaly.exe removed, the three shared message boxes made.
// 1 when the boxes exist, else 0.
int GuiInit();
// Calls PubInit, then ComInit.
void MainInit();
// A tool dialog's take of the boards: stops the local TCP service, the device
// scan and every board connection, and clears g_gui_nIsSanning, whatever the
// pool holds now (a board the scan is connecting ends its handshake or gives
// up before the board threads are stopped).
void DisconnectAllBrd();
// A modal warning box without parent (title: text 671); returns when closed.
void WarningMsgBox(QString text);
// The fatal box of the version check: the shared warning box, modal; it
// names copy, where the settings of this version are kept, when given.
void ShowFatalVersionBox(const QString& copy);
// The fatal box when the shipped configuration folder cannot be written (no
// settings file could be made there): names the folder, modal.
void ShowFolderNotWritableBox(const QString& folder);
// The start-up's fatal box for a settings file that is there and could not
// be read, naming it and why (a name too long for its private copy): never
// the version box, which would blame a version nobody read.
void ShowSettingsNotReadBox(const QString& path, const QString& why);
// A working configuration folder that cannot be written (a read-only
// installation or disk: text 802) or that has no room for a settings file (a
// full disk: text 883): a level-3 log line and a warning box saying that
// changes to the settings will not be kept, with the folder where it is (a
// relative name taken from the current folder); where the settings load
// uses a copy the last quit kept aside (SettingsCopyInUse), the one box
// names the folder and that copy, which keeps the changes (texts 1050,
// 1051). What the last quits could not save (SettingsLossForTheFolderBox)
// is told in the same box, never in one of its own: other copies kept
// (texts 1084, 1085; beside the copy in use 1086, 1087), or settings no
// copy holds (1082, 1083). True when warned.
bool WarnWhenSettingsCannotBeKept(const QString& folder);
// Where this run does not use the working folder configpos.dat names
// (RefusedWorkingFolder): the box's text, naming that folder, why in
// words of the user's language (another user may have put something on
// its way: 1130, 1131; it cannot be made or written, or holds no
// settings: 1132, 1133), the shipped folder whose settings the run uses,
// and the file the quit keeps the run's settings in (WhereAQuitKeepsThe-
// Settings, for the refused folder), or that they cannot be kept. Empty
// where the run uses the folder it names.
QString WorkingFolderRefusedText();
// Shows that text in a warning box, with a line in the log: true when a
// box was shown.
bool WarnWhenWorkingFolderRefused();
// A style sheet is parsed whole on the GUI thread: a larger one is passed
// over.
constexpr qint64 kMaxStyleSheetBytes = qint64(256) << 10;
// "Tessaly.qss" of the current folder as the application's style sheet; a
// missing file, or one larger than kMaxStyleSheetBytes (logged), leaves the
// default style.
void ApplyStyleSheet(QApplication& app);
// While scanning (g_gui_nIsSanning 1): stops the local TCP service, the
// device scan and every board connection, and clears g_gui_nIsSanning.
void StopScan();
// Stops the local TCP service, the device scan and every board thread, logging
// each step under the caller's name, and marks scanning off.
void StopDeviceActivity(const char* caller);
// Starts the device scan and the local TCP service again after a dialog had
// them stopped, and marks scanning on; once the quit has begun it starts
// nothing (logged under the caller's name).
void ResumeDeviceActivity(const char* caller);
// The quit's first step: the single-instance lock marked as quitting (a
// start made now waits for this run's end), and from here no dialog that the
// quit closes connects boards again while the process ends, and every
// exchange with a device gives up (Platform/Pause.h, stopExchangesForQuit).
void EndDeviceActivityForQuit();
// Tests that quit and then go on in the same process.
void AllowDeviceActivityAfterQuitForTesting();
