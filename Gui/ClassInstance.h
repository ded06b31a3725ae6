#pragma once
// Start-up helpers of the main window: creating the one DizuDavidComm and
// wiring the signal object PUB_SS to it.

class DizuDavidComm;

// The one place the main window is made: when none exists yet, without
// parent, maximum size 0 x 0, shown minimised, stored in GUI_SS. Returns it.
DizuDavidComm* CreateMainWindow();

// Creates the main window (CreateMainWindow), then builds the hotkey simulation
// dialog without showing it and stores it in the window's simulateHotkey.
// Failures are logged ("simulatehotkey == NULL").
void CreateClassInstance();

// Connects the device-event signals of PUB_SS to the like-named slots of
// GUI_SS with automatic connection (queued from device threads, direct from
// the GUI thread), and SignalTriggered to the settings action of the window's
// current build. Call once, after the window exists and before any device
// thread starts. Logs and does nothing while GUI_SS is null.
void SetSignalSlot_PubGui();
