// The settings dump to debug_gui.txt: levels, order, formats and masked
// passwords.

#include <gtest/gtest.h>

#include <QFile>
#include <QList>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Settings/SettingsDump.h"
#include "support/SettingsSnapshot.h"
#include "support/TempAppRoot.h"

using namespace tessaly::test;

namespace {

// Checks what PutConfigInfoToLog writes to the debug log for a known fixture file. Each test loads
// the fixture into the globals, and dumpAt runs one dump at a given level and returns its
// messages, which the tests compare by level, order and format. The last test also searches the
// raw log for password text.
const SettingsSnapshot& kInitial = initialSettings();
void noSleep(int) {}

const QByteArray kMarker = "[PutConfigInfoToLog()]";

class SettingsDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kInitial.restore();
    tessaly::setSleepForTesting(noSleep);
    loadAllGroups(QString(TESSALY_SOURCE_DIR) + "/tests/Settings/fixtures/serverconfig.dat");
  }
  void TearDown() override {
    tessaly::setSleepForTesting(nullptr);
    kInitial.restore();
  }
  // The dump's messages at a debug level: what follows the function marker.
  QList<QByteArray> dumpAt(int level) {
    // Closed before the removal, since an open handle would go on writing to the removed file;
    // each dump thus starts a new log.
    CloseDebugFile();
    QFile::remove(root_.logDir() + "/debug_gui.txt");
    g_nDebugLevel = level;
    PutConfigInfoToLog();
    // Lines still buffered must reach the file before it is read below.
    FlushDebugFile();
    QList<QByteArray> messages;
    for (const QByteArray& line : root_.readFile("log/debug_gui.txt").split('\n')) {
      const int at = line.indexOf(kMarker);
      // Keeps the text behind the marker with its indent, so the header of COMMON comes back as "
      // COMMON"; lines without the marker are left out.
      if (at >= 0) messages << line.mid(at + kMarker.size());
    }
    return messages;
  }
  TempAppRoot root_{0};
};

TEST_F(SettingsDumpTest, LevelsSelectTheLines) {
  EXPECT_TRUE(dumpAt(5).isEmpty());

  const QList<QByteArray> six = dumpAt(6);
  const QList<QByteArray> seven = dumpAt(7);
  int pointLines = 0;
  for (const QByteArray& m : seven) pointLines += m.startsWith("MainWindow(g_pCalibratePoints[") ? 1 : 0;
  EXPECT_EQ(pointLines, 102);
  // Level 7 adds the 102 point lines and nothing else. They come last, so the first six.size()
  // messages can be compared with level 6.
  EXPECT_EQ(seven.size(), six.size() + 102);
  // The same lines but the level itself.
  QList<QByteArray> sevenHead = seven.mid(0, six.size());
  sevenHead.replace(sevenHead.indexOf("      debuglevel:7"), "      debuglevel:6");
  EXPECT_TRUE(sevenHead == six);
  EXPECT_TRUE(seven.contains("MainWindow(g_pCalibratePoints[2][8].x= 61000,    g_pCalibratePoints[2][8].y=  4000)!!!!"));

  // The groups in their order, and values in their formats.
  EXPECT_EQ(six.first(), QByteArray());  // the first message is a line feed
  // A header that is not found gives -1, which is never greater than previous, so a missing header
  // fails like one out of order.
  int previous = -1;
  for (const char* header : {"  COMMON", "  MT", "  TUIO", "  ScreenResolution", "  PATH", "  HOTKEYSET",
                             "  SCANSET", "  CONNECTION", "  LANGUAGE", "  IRPARAM", "  PSPARAM", "  EMPARAM",
                             "  EMIRPARAM", "  LAN", "  DIAGNOSE", "  BoardPositon", "  BoardScreen1",
                             "  BoardScreen2", "  AP", "  CAPPARAM", "  LED", "  NoDriverCalibrate", "  Projector"}) {
    const int at = six.indexOf(header);
    EXPECT_GT(at, previous) << header;
    previous = at;
  }
  // The two entries and then PATH directly after them show that the list ends at num. The assert
  // keeps a missing line from giving wrong indexes.
  const int resolution = six.indexOf("      num:2");
  ASSERT_GT(resolution, 0);
  EXPECT_EQ(six.at(resolution + 1), QByteArray("      resolution1=1920*1080"));
  EXPECT_EQ(six.at(resolution + 2), QByteArray("      resolution2=1024*768"));
  EXPECT_EQ(six.at(resolution + 3), QByteArray("  PATH"));
  EXPECT_TRUE(six.contains("      mac:00-1A-2B-3C-4D-5E"));
  EXPECT_TRUE(six.contains("      mac:0A-0B-0C-0D-0E-0F"));
  EXPECT_TRUE(six.contains("      posrate0:1.500000"));
  EXPECT_TRUE(six.contains("      manufacture:10"));
  EXPECT_TRUE(six.contains("      "));  // after the COMMON lines
  EXPECT_TRUE(six.contains("      IP:192.168.1.77"));
}

TEST_F(SettingsDumpTest, PasswordsNeverReachTheLog) {
  // Without these passwords loaded, their absence from the log would prove nothing.
  ASSERT_STREQ(g_gui_szSendMailPwd, "Mail$ecret-24-characters");
  ASSERT_STREQ(g_stAPParm.pwd, "wifi-pass-2024");
  const QList<QByteArray> lines = dumpAt(8);
  // contains compares whole messages, so "      pwd:***" below is not met by the sendpwd line.
  EXPECT_TRUE(lines.contains("      sendpwd:***"));
  EXPECT_TRUE(lines.contains("      pwd:***"));
  // The whole file is searched, not only the marked lines, and for the beginnings of the
  // passwords, so a shortened one is found too.
  const QByteArray log = root_.readFile("log/debug_gui.txt");
  EXPECT_FALSE(log.contains("Mail$ecret"));
  EXPECT_FALSE(log.contains("wifi-pass"));
}

}  // namespace
