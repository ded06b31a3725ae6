// The screen resolution that a board's remote control asks for, on a real X
// server through XRandR: a size the screen offers is taken (read back from
// the server) and the tip says so; a size it does not offer leaves the
// screen as it was and the tip says it could not be switched; without a
// display the tip says the change failed.

#include <gtest/gtest.h>

#include <QFile>
#include <QPointer>
#include <cstring>

#include "Gui/MainWindow.h"
#include "Gui/Widgets/TransientTip.h"
#include "Platform/ScreenResolution.h"
#include "Pub/PubSignals.h"
#include "Settings/Localisation.h"
#include "Settings/SettingsGlobals.h"
#include "support/GuiTestSupport.h"
#include "support/TempAppRoot.h"
#include "support/TestLanguage.h"
#include "support/XScreen.h"
#include "support/Xvfb.h"

// Xlib's macros clash with other headers: it comes last.
#include <X11/Xlib.h>

namespace {

using tessaly::platform::ResolutionChange;
using tessaly::test::Xvfb;

// A size as the tips write it: the sign between its numbers, never split.
const QString kSize1024 = QString::fromUtf8("1024\u00A0×\u00A0768");
const QString kSize800 = QString::fromUtf8("800\u00A0×\u00A0600");

// The screen's size as a new client of the server sees it.
std::pair<int, int> screenSize(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return {0, 0};
  const std::pair<int, int> size(DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d)));
  XCloseDisplay(d);
  return size;
}

class ResolutionTipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tessaly::test::ensureApplication();
    QFile::copy(QString(TESSALY_SOURCE_DIR) + "/Config/lang.dat", root_.configDir() + "/lang.dat");
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
    GUI_SS = new DizuDavidComm;
  }
  void TearDown() override {
    tessaly::platform::installScreenResolution(nullptr);
    delete GUI_SS;
    GUI_SS = nullptr;
    // A tip still on its way out goes with the test, not into the next one.
    tessaly::test::deleteTopLevelWindows<TipsWidget>();
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", "");
  }
  QString tipAfter(int width, int height) {
    RouteDeviceEvent(DEVICE_EVENT_SET_RESOLUTION, width, height);
    QPointer<TipsWidget> tip = GUI_SS->tipsWidget;
    return tip.isNull() ? QString() : tip->message();
  }

  tessaly::test::TempAppRoot root_{8};
  tessaly::test::LanguageScope language_;
};

TEST_F(ResolutionTipTest, AnOfferedSizeIsTakenAndAnotherOneLeavesTheScreenAsItWas) {
  Xvfb x("1280x1024x24");
  ASSERT_TRUE(x.ok()) << x.error();
  ASSERT_TRUE(tessaly::test::addOutputMode(x.display(), 1024, 768));
  tessaly::platform::installScreenResolution(tessaly::platform::createXRandrScreenResolution(x.display()));
  for (const char* language : {"ENG", "GER", "RUS", "CHS"}) {
    SCOPED_TRACE(language);
    language_.use(language);
    // Offered: the screen has the size afterwards.
    EXPECT_EQ(tipAfter(1024, 768), GetLocalStr(983).arg(kSize1024));
    EXPECT_EQ(screenSize(x.display()), std::make_pair(1024, 768));
    // Not offered: nothing changes, and the tip says it could not be done.
    const QString refused = tipAfter(800, 600);
    EXPECT_EQ(refused, GetLocalStr(846).arg(kSize800));
    EXPECT_NE(refused, GetLocalStr(983).arg(kSize800));
    EXPECT_EQ(screenSize(x.display()), std::make_pair(1024, 768));
    // Back to the size the server started with.
    EXPECT_EQ(tipAfter(1280, 1024), GetLocalStr(983).arg(QString::fromUtf8("1280\u00A0×\u00A01024")));
    EXPECT_EQ(screenSize(x.display()), std::make_pair(1280, 1024));
  }
}

TEST_F(ResolutionTipTest, WithoutADisplayTheChangeIsReportedAsFailed) {
  // A display number no server listens on.
  tessaly::platform::installScreenResolution(tessaly::platform::createXRandrScreenResolution(":999"));
  language_.use("ENG");
  EXPECT_EQ(tipAfter(1024, 768), GetLocalStr(847).arg(kSize1024));
  EXPECT_EQ(tessaly::platform::screenResolution().change(1024, 768), ResolutionChange::Failed);
}

}  // namespace
