#pragma once
// GUI-state globals shared between the main window, its dialogs and the
// device code that checks what the GUI is doing.

#include <atomic>

// 1 while a tool dialog opened from the tray menu is shown.
extern std::atomic<int> g_gui_nWindowOpened;
// 1 while the device scan and the local TCP service run.
extern std::atomic<int> g_gui_nIsSanning;
