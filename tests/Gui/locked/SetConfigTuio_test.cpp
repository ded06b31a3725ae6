// The TUIO receiver that the settings window saves: frames handed to the TUIO
// server reach the receiver of the last save, and none after TUIO is switched
// off. Among the locked tests: the default target port 3333 is one of the
// fixed ports.

#include <QComboBox>
#include <QGroupBox>
#include <QHostAddress>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QUdpSocket>

#include "Com/DeviceGlobals.h"
#include "Gui/SettingsDialog/SettingsDialogFixture.h"
#include "Gui/Widgets/IpLine.h"
#include "qtuio/QTuioServer.h"

using tessaly::test::SettingsDialogTest;

namespace {

class SetConfigTuioTest : public SettingsDialogTest {
 protected:
  void choose(const char* combo, int row) { w<QComboBox>(combo)->setCurrentIndex(row); }
  void type(const char* edit, const QString& text) {
    w<QLineEdit>(edit)->clear();
    QTest::keyClicks(w<QLineEdit>(edit), text);
  }
  void apply() { w<QPushButton>("applyBtn")->click(); }
};

struct Receiver {
  Receiver() { socket.bind(QHostAddress(QHostAddress::LocalHost), 0); }
  // Datagrams that arrive within ms.
  int count(int ms) {
    int n = 0;
    QTest::qWait(ms);
    while (socket.hasPendingDatagrams()) {
      socket.receiveDatagram();
      ++n;
    }
    return n;
  }
  QUdpSocket socket;
};

// A contact at a new place each time, so that every frame carries news.
void handFrame() {
  static int step = 0;
  ++step;
  tagTouchPoint point{1, 1, 0, 0, 0.01f * static_cast<float>(step % 90 + 1), 0.5f};
  g_com_clsTuioServer.ProcessTouchCursors(0, &point, 1);
}

TEST_F(SetConfigTuioTest, TuioOutputFollowsTheSavedReceiver) {
  writeSettings({{"TUIO/showtuiomenu", 1}});
  Receiver first, second;
  ASSERT_NE(first.socket.localPort(), second.socket.localPort());
  open();
  EXPECT_FALSE(w<QGroupBox>("tuioGroupBox")->isHidden());
  choose("tuioUseComboBox", 1);
  type("tuioPortLineEdit", QString::number(first.socket.localPort()));
  for (auto* e : w<ipLine>("tuioIpEdit")->ipv4Edits()) e->clear();
  const char* parts[] = {"127", "0", "0", "1"};
  for (int i = 0; i < 4; ++i) QTest::keyClicks(w<ipLine>("tuioIpEdit")->ipv4Edits()[i], parts[i]);
  apply();
  first.count(100);
  handFrame();
  EXPECT_GT(first.count(150), 0);

  type("tuioPortLineEdit", QString::number(second.socket.localPort()));
  apply();
  first.count(100);
  second.count(0);
  handFrame();
  EXPECT_GT(second.count(150), 0);
  EXPECT_EQ(first.count(0), 0);

  choose("tuioUseComboBox", 0);
  EXPECT_FALSE(w<QLineEdit>("tuioPortLineEdit")->isEnabled());
  apply();
  EXPECT_EQ(g_stTUIOParam.enabletuio, 0);
  first.count(50);
  second.count(0);
  handFrame();
  EXPECT_EQ(first.count(150), 0);
  EXPECT_EQ(second.count(0), 0);
}

}  // namespace
