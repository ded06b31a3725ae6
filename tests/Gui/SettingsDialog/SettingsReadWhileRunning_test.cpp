// What the windows read of the settings file while the service runs: the
// settings the service holds, whatever someone did to the file meanwhile,
// and a whole file another writer saved as that writer left it.

#include <QAbstractButton>
#include <QComboBox>
#include <QSlider>
#include <functional>
#include <string>
#include <vector>

#include "Com/Hid/FlashPackages.h"
#include "Gui/Accessory/CapSensitivity.h"
#include "Settings/Password.h"
#include "SettingsDialogFixture.h"

using tessaly::test::languageNumber;
using tessaly::test::SettingsDialogTest;

namespace {

// What the readers take from the settings file.
struct Read {
  QString apIp, apSsid, apPassword;
  QString language;  // the column code the window's Apply sets
  int capSensitivity;
};

class SettingsReadWhileRunningTest : public SettingsDialogTest {
 protected:
  void SetUp() override {
    SettingsDialogTest::SetUp();
    savedTouchParam_ = g_cPool.m_stConnectInfo[0].nTouchParam;
    savedCapSenValue_ = g_nCapSenValue.load();
  }
  void TearDown() override {
    g_cPool.m_stConnectInfo[0].nTouchParam = savedTouchParam_;
    g_nCapSenValue = savedCapSenValue_;
    SettingsDialogTest::TearDown();
  }

  // The settings file holding what r names, its COMMON group first (as an
  // editor may leave it), so that a cut after the version line keeps a
  // version and loses every other group.
  QByteArray fileHolding(const Read& r) {
    char scrambled[kPasswdBufferSize];
    EncodePasswd(r.apPassword.toLatin1().constData(), scrambled);
    {
      QSettings s(settingsPath(), QSettings::IniFormat);
      s.setValue("AP/showmenu", 2);
      s.setValue("AP/IP", r.apIp);
      s.setValue("AP/ssid", r.apSsid);
      s.setValue("AP/pwd", QString::fromLatin1(scrambled));
      s.setValue("CAPPARAM/sensivityvalue", r.capSensitivity);
      s.setValue("LANGUAGE/Langtype", languageNumber(r.language));
    }
    const QByteArray bytes = fileBytes();
    const int from = bytes.indexOf("[COMMON]\n");
    const int to = bytes.indexOf("\n[", from) + 1;
    if (from < 0 || to <= 0) return QByteArray();
    return bytes.mid(from, to - from) + bytes.left(from) + bytes.mid(to);
  }
  void writeFile(const QByteArray& bytes) {
    QFile f(settingsPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
  }

  // What each reader takes now: the capacitive sensitivity window's start
  // value, and the access point's values and the language that the
  // settings window's Apply takes (access point mode 2). A box that says
  // the settings were not saved is closed.
  Read readNow() {
    Read r;
    g_cPool.m_stConnectInfo[0].nTouchParam = 0;
    g_nCapSenValue = 1;  // what the window shows where it reads no value
    {
      SetCapSensitivity cap;
      r.capSensitivity = cap.ui->capSenSlider->value();
    }
    memset(&g_stAPParm, 0, sizeof g_stAPParm);
    tessaly::test::ModalCloser closer;
    open();
    w<QComboBox>("apSettingBox")->setCurrentIndex(2);
    w<QAbstractButton>("applyBtn")->click();
    r.apIp = QString::fromLatin1(g_stAPParm.localip);
    r.apSsid = QString::fromLatin1(g_stAPParm.SSID);
    r.apPassword = QString::fromLatin1(g_stAPParm.pwd);
    r.language = g_strCurLang;
    delete window_.data();
    return r;
  }

  int savedTouchParam_ = 0;
  int savedCapSenValue_ = 0;
};

// The settings file damaged while the service runs (cut, emptied, stripped
// of groups, removed, a folder in its place): every reader reads the
// settings the service holds, not the file as it is. A whole file another
// writer saved meanwhile is read as it is: it is what the service holds from
// then on.
TEST_F(SettingsReadWhileRunningTest, EveryReaderReadsTheSettingsTheServiceHolds) {
  const Read held{"192.168.7.3", "board-net", "s3cret-pass", "GER", 90};
  const Read another{"192.168.7.9", "other-net", "0ther-pass", "GER", 77};
  struct Case {
    const char* what;
    std::function<void()> make;
    const Read& expected;
  };
  const QByteArray whole = fileHolding(held);
  ASSERT_FALSE(whole.isEmpty());
  const std::vector<Case> cases = {
      {"cut after its version line",
       [&] {
         const int end = whole.indexOf('\n', whole.indexOf("version=")) + 1;
         writeFile(whole.left(end));
       },
       held},
      {"cut inside its version line", [&] { writeFile(whole.left(whole.indexOf("version=") + 9)); }, held},
      {"cut inside the access point's password",
       [&] { writeFile(whole.left(whole.indexOf("pwd=", whole.indexOf("[AP]\n")) + 6)); }, held},
      {"the groups read taken out",
       [&] {
         QByteArray bytes = whole;
         for (const char* group : {"[AP]\n", "[CAPPARAM]\n", "[LANGUAGE]\n"}) {
           const int from = bytes.indexOf(group);
           const int to = bytes.indexOf("\n[", from) + 1;
           bytes.remove(from, (to > 0 ? to : bytes.size()) - from);
         }
         writeFile(bytes);
       },
       held},
      {"emptied", [&] { writeFile(QByteArray()); }, held},
      {"removed", [&] { ASSERT_TRUE(QFile::remove(settingsPath())); }, held},
      {"a folder in its place",
       [&] { ASSERT_TRUE(QFile::remove(settingsPath()) && QDir().mkdir(settingsPath())); }, held},
      {"another writer's whole file", [&] { writeFile(fileHolding(another)); }, another},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDir().rmdir(settingsPath());
    writeFile(whole);
    reload();  // the start's load: what the service holds from now on
    ASSERT_EQ(g_strCurLang, "GER");
    c.make();
    const Read read = readNow();
    if (HasFatalFailure()) return;
    EXPECT_EQ(read.apIp, c.expected.apIp);
    EXPECT_EQ(read.apSsid, c.expected.apSsid);
    EXPECT_EQ(read.apPassword, c.expected.apPassword);
    EXPECT_EQ(read.language, c.expected.language);
    EXPECT_EQ(read.capSensitivity, c.expected.capSensitivity);
  }
  QDir().rmdir(settingsPath());
}

}  // namespace
