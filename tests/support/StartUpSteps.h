#pragma once
// The start-up steps up to the settings load, as main runs them, in the
// working folder the test has set. The boxes they show are answered by a
// ModalCloser the caller holds while they run; the start's shared boxes are
// freed afterwards, as the next start finds them.

#include <gtest/gtest.h>

#include <QMessageBox>

#include "Gui/GuiGlobals.h"
#include "Gui/Startup/Startup.h"
#include "Settings/ConfigFolders.h"
#include "Settings/Localisation.h"

namespace tessaly::test {

inline void RunStartUpToTheSettingsLoad() {
  EXPECT_EQ(CreateConfigFile(), 0);
  ASSERT_EQ(SetConfigDirPath(), 0);
  EXPECT_EQ(GuiInit(), 1);
  GetLangInfo();
  EXPECT_EQ(ReadCfgValue(), 0);
  for (QMessageBox** box : {&g_gui_updateMsgBox, &g_gui_aboutMsgBox, &g_gui_warningBox}) {
    delete *box;
    *box = nullptr;
  }
}

}  // namespace tessaly::test
