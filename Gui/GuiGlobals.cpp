#include "Gui/GuiGlobals.h"

std::atomic<int> g_gui_nWindowOpened{0};
std::atomic<int> g_gui_nIsSanning{0};
