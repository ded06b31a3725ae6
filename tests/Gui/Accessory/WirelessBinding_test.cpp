// The wireless binding dialog, opened from the tray menu of a real main window
// against a simulated dongle: the list, the binding pass frame by frame, the
// refusals, every way out of the dialog and the one-dialog rule.

#include <QTest>

#include <functional>

#include "Base/DebugLog.h"
#include "Com/DeviceGlobals.h"
#include "Gui/DialogKit/DialogHelpers.h"
#include "Settings/Localisation.h"
#include "WirelessBindingFixture.h"
#include "support/LogLines.h"

using tessaly::test::kLongWaitMs;
using tessaly::test::ModalCloser;
using tessaly::test::timesLogged;
using tessaly::test::waitUntil;

namespace {

class WirelessBinding : public tessaly::test::WirelessDialogsTest {};

using Gen = tessaly::sim::DongleSim::Generation;

TEST_F(WirelessBinding, TwoBoundAndOneHeardGiveThreeRows) {
  dongleWith(Gen::New, {node(0x01, "Board", 3), node(0x11, "Second", 4), node(0x21, "", 0)});
  SetWirelessDlg* dialog = openListed();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowTitle(), GetLocalStr(515));
  EXPECT_EQ(g_gui_nWindowOpened.load(), 1);
  EXPECT_EQ(g_nTotalConnectNum, 0) << "the set-up phase holds the scan back";
  ASSERT_EQ(dialog->rowCount(), 3);
  EXPECT_EQ(dialog->rowRadio(0)->text(), "01 02 03 04 05 06 07 08 , Board");
  EXPECT_EQ(dialog->rowRadio(2)->text(), "21 22 23 24 25 26 27 28 , ");
  const bool checked[] = {true, true, false};
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(dialog->rowRadio(row)->isChecked(), checked[row]);
    EXPECT_EQ(dialog->rowNameEdit(row)->isEnabled(), checked[row]);
  }
  EXPECT_EQ(dialog->rowNameEdit(1)->text(), "Second");
  EXPECT_TRUE(dialog->bindButton()->isEnabled());
  EXPECT_TRUE(dialog->signalTestButton()->isEnabled());

  // Rows toggle on their own: checking the heard board leaves both bound
  // rows checked, and the last bound row can be unchecked.
  dialog->rowRadio(2)->click();
  EXPECT_TRUE(dialog->rowRadio(2)->isChecked());
  EXPECT_TRUE(dialog->rowRadio(0)->isChecked());
  EXPECT_TRUE(dialog->rowRadio(1)->isChecked());
  EXPECT_TRUE(dialog->rowNameEdit(2)->isEnabled());
  dialog->rowRadio(0)->click();
  dialog->rowRadio(1)->click();
  EXPECT_FALSE(dialog->rowRadio(0)->isChecked());
  EXPECT_FALSE(dialog->rowRadio(1)->isChecked());
  EXPECT_FALSE(dialog->rowNameEdit(1)->isEnabled());
  EXPECT_TRUE(dialog->rowRadio(2)->isChecked());
}

TEST_F(WirelessBinding, AnEmptyDongleListsNoRowsAndCannotBind) {
  dongleWith(Gen::New, {});
  SetWirelessDlg* dialog = openListed();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->rowCount(), 0);
  EXPECT_FALSE(dialog->bindButton()->isEnabled());
  EXPECT_TRUE(dialog->searchAgainButton()->isEnabled());
  EXPECT_TRUE(dialog->signalTestButton()->isEnabled());
}

// The frames a binding pass sends (bind 05, unbind 07), what the status line
// or a warning says, and which row's name edit it empties.
TEST_F(WirelessBinding, TheBindingPassFrameByFrame) {
  auto bindFrame = [](std::uint8_t first, const std::string& name16, std::uint8_t attr) {
    Bytes f = {0x7E, 0x1C, 0x00, 0x05};
    for (int i = 0; i < 8; ++i) f.push_back(static_cast<std::uint8_t>(first + i));
    std::string field = name16;
    field.resize(16, '\0');
    f.insert(f.end(), field.begin(), field.end());
    f.push_back(attr);
    f.push_back(0xCE);
    return f;
  };
  auto unbindFrame = [](std::uint8_t first, std::uint8_t slot) {
    Bytes f = {0x7E, 0x0C, 0x00, 0x07};
    for (int i = 0; i < 8; ++i) f.push_back(static_cast<std::uint8_t>(first + i));
    f.push_back(slot);
    f.push_back(0xCE);
    return f;
  };
  struct Case {
    const char* name;
    Gen generation;
    std::vector<int> bound;                        // nodes A, B bound? (1) and C heard
    std::function<void(SetWirelessDlg*)> act;      // what the user does before Bind
    bool silentAtBind;                             // the dongle stops answering
    std::vector<Bytes> frames;                     // bind and unbind frames, in order
    int statusText;                                // 123, 124 or 0 (status line empty)
    int warning;                                   // 533, 534 or 0
    int emptiedRow;                                // -1 none
  };
  auto check = [](int row) { return [row](SetWirelessDlg* d) { d->rowRadio(row)->click(); }; };
  const Case cases[] = {
      {"a renamed bound board is bound again, its name cut to 16 bytes", Gen::New, {1, 1, 0},
       [](SetWirelessDlg* d) { d->rowNameEdit(0)->setText("ABCDEFGHIJKLMNOPQRST"); }, false,
       {bindFrame(0x01, "ABCDEFGHIJKLMNOP", 0x41)}, 123, 0, -1},
      {"names unchanged: nothing sent", Gen::New, {1, 1, 0}, [](SetWirelessDlg*) {}, false, {}, 123, 0, -1},
      {"nothing checked: every bound board unbound, in row order", Gen::New, {1, 1, 0},
       [&](SetWirelessDlg* d) { check(0)(d); check(1)(d); }, false, {unbindFrame(0x01, 3), unbindFrame(0x11, 4)}, 123,
       0, -1},
      {"a heard board bound under the name typed", Gen::New, {1, 0, 0},
       [&](SetWirelessDlg* d) {
         check(2)(d);
         d->rowNameEdit(2)->setText("Third");
       },
       false, {bindFrame(0x21, "Third", 0x61)}, 123, 0, -1},
      {"a refused unbind: error line, that row's name emptied", Gen::New, {1, 1, 0}, check(1), true,
       {unbindFrame(0x11, 4)}, 124, 0, 1},
      {"a refused bind stops at that row", Gen::New, {1, 0, 0},
       [&](SetWirelessDlg* d) {
         check(1)(d);
         d->rowNameEdit(1)->setText("Late");
       },
       true, {bindFrame(0x11, "Late", 0x51)}, 124, 0, 1},
      {"an old module with two rows checked: warning, nothing sent", Gen::Old, {1, 0, 0}, check(1), false, {}, 0, 533,
       -1},
      {"nothing checked and nothing bound: warning, nothing sent", Gen::New, {0, 0, 0}, [](SetWirelessDlg*) {}, false,
       {}, 0, 534, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<tessaly::sim::DongleSim::Node> nodes = {node(0x01, "Board", c.bound[0] ? 3 : 0),
                                                        node(0x11, "Second", c.bound[1] ? 4 : 0),
                                                        node(0x21, "", c.bound[2] ? 5 : 0)};
    dongleWith(c.generation, nodes);
    SetWirelessDlg* dialog = openListed();
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->rowCount(), 3);
    c.act(dialog);
    if (c.silentAtBind) dongle_.setGeneration(Gen::Silent);
    dongle_.clearReceived();
    ModalCloser closer;
    dialog->bindButton()->click();
    EXPECT_FALSE(dialog->bindButton()->isEnabled()) << "busy until the pass ends";
    EXPECT_EQ(dialog->statusText(), FormatOKString(GetLocalStr(521)));
    if (c.warning != 0) {
      ASSERT_TRUE(waitUntil([&] { return closer.count() > 0; }));
      EXPECT_EQ(closer.texts, QStringList{GetLocalStr(c.warning)});
      EXPECT_EQ(closer.titles, QStringList{GetLocalStr(671)});
      EXPECT_TRUE(waitUntil([&] { return dialog->bindButton()->isEnabled(); }));
      EXPECT_EQ(dialog->statusText(), "");
    } else if (c.statusText == 124) {
      ASSERT_TRUE(waitUntil([&] { return dialog->bindButton()->isEnabled(); }));
      EXPECT_EQ(dialog->statusText(), FormatErrString(GetLocalStr(124)));
      EXPECT_EQ(dialog->rowNameEdit(c.emptiedRow)->text(), "");
      EXPECT_TRUE(dialog->searchAgainButton()->isEnabled());
    } else {
      ASSERT_TRUE(waitUntil([&] { return dialog->statusText() == FormatOKString(GetLocalStr(123)); }));
      EXPECT_FALSE(dialog->bindButton()->isEnabled());
      // Then the list is read again and shown.
      ASSERT_TRUE(waitUntil([&] { return dialog->statusText().isEmpty() && dialog->bindButton()->isEnabled(); }));
      EXPECT_EQ(dialog->rowCount(), 3);
      EXPECT_EQ(sent(0x03).size(), 1u);
    }
    std::vector<Bytes> frames;
    for (const Bytes& f : dongle_.received())
      if (f.size() > 3 && (f[3] == 0x05 || f[3] == 0x07)) frames.push_back(f);
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(closer.count(), c.warning != 0 ? 1 : 0);
    dialog->close();
    ASSERT_TRUE(waitUntil([] { return g_gui_nWindowOpened.load() == 0; }, kLongWaitMs));
    EXPECT_EQ(g_nTotalConnectNum, 4);
    forgetDongle();
  }
}

TEST_F(WirelessBinding, SearchAgainReadsTheListAgain) {
  dongleWith(Gen::New, {node(0x01, "Board", 3)});
  SetWirelessDlg* dialog = openListed();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->rowCount(), 1);
  dongle_.setNodes({node(0x01, "Board", 3), node(0x31, "New", 0)});
  dongle_.clearReceived();
  dialog->searchAgainButton()->click();
  EXPECT_EQ(dialog->statusText(), FormatOKString(GetLocalStr(525)));
  EXPECT_FALSE(dialog->searchAgainButton()->isEnabled());
  ASSERT_TRUE(waitUntil([&] { return dialog->searchAgainButton()->isEnabled(); }));
  EXPECT_EQ(dialog->rowCount(), 2);
  EXPECT_EQ(dialog->statusText(), "");
  EXPECT_EQ(sent(0x03), (std::vector<Bytes>{{0x7E, 0x04, 0x00, 0x03, 0x00, 0xCE}}));
}

// Every way out ends the set-up phase: the flag cleared, the connect limit
// back, and, when the settings ask for connections, the scan and the local
// TCP service running again.
TEST_F(WirelessBinding, EveryWayOutEndsTheSetUpPhase) {
  struct Case {
    const char* name;
    std::function<void(SetWirelessDlg*)> leave;
    int needConnect;
  };
  const Case cases[] = {
      {"close button", [](SetWirelessDlg* d) { d->quitButton()->click(); }, 0},
      {"Escape", [](SetWirelessDlg* d) { QTest::keyClick(d, Qt::Key_Escape); }, 1},
      {"window close", [](SetWirelessDlg* d) { d->close(); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_gui_nNeedConnect = c.needConnect;
    dongleWith(Gen::New, {node(0x01, "Board", 3)});
    SetWirelessDlg* dialog = openListed();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(g_nTotalConnectNum, 0);
    c.leave(dialog);
    EXPECT_FALSE(dialog->isVisible());
    // The port closes on the peers' worker, then the phase ends on the GUI
    // thread.
    ASSERT_TRUE(peerwork::drain(kLongWaitMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
    EXPECT_EQ(g_nTotalConnectNum, 4);
    EXPECT_EQ(g_cWireless.m_nFd, -1) << "the dongle's port is closed";
    EXPECT_EQ(g_gui_nIsSanning.load(), c.needConnect);
    EXPECT_EQ(g_nDeviceScanStatus.load() != 0, c.needConnect == 1);
    if (c.needConnect == 1)
      EXPECT_TRUE(waitUntil([] { return GetSocketListenPort() != 0; }));
    else
      EXPECT_EQ(GetSocketListenPort(), 0);
    DeviceScan_Stop();
    EndSocketThread();
    g_gui_nIsSanning = 0;
    forgetDongle();
  }
}

// One-dialog rule: a request while another tool dialog is open builds
// nothing and leaves the dongle alone; a second request while the binding
// dialog is open builds nothing either.
TEST_F(WirelessBinding, ARequestWhileAToolDialogIsOpenBuildsNothing) {
  dongleWith(Gen::New, {node(0x01, "Board", 3)});
  g_gui_nWindowOpened = 1;
  EXPECT_EQ(chooseWirelessEntry(), nullptr);
  waitUntil([] { return false; }, 100);
  EXPECT_TRUE(dongle_.received().empty());
  EXPECT_EQ(g_nTotalConnectNum, 4);
  g_gui_nWindowOpened = 0;

  SetWirelessDlg* dialog = openListed();
  ASSERT_NE(dialog, nullptr);
  dongle_.clearReceived();
  window_->SetWirelessDialog();
  waitUntil([] { return false; }, 100);
  EXPECT_EQ(window_->setWireless, dialog);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(dongle_.received().empty());
  EXPECT_EQ(g_gui_nWindowOpened.load(), 1);
}

// A dialog closed before its deferred step ran has ended the set-up phase
// already: the step leaves the dongle and the boards alone.
TEST_F(WirelessBinding, ADialogClosedBeforeItsListStepLeavesTheDongleAlone) {
  dongleWith(Gen::New, {node(0x01, "Board", 3)});
  SetWirelessDlg* dialog = chooseWirelessEntry();
  ASSERT_NE(dialog, nullptr);
  QTest::keyClick(dialog, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([] { return g_gui_nWindowOpened.load() == 0; }, kLongWaitMs));
  waitUntil([] { return false; }, 150);
  EXPECT_TRUE(dongle_.received().empty());
  EXPECT_EQ(g_nTotalConnectNum, 4);
  EXPECT_EQ(dialog->rowCount(), 0);
  FlushDebugFile();
  EXPECT_EQ(timesLogged(root_.readFile("log/debug_gui.txt"), "the dongle is left alone"), 1);
}

}  // namespace
