// The burns of both touch-board generations, driven as their caller must:
// scan stopped, no receive thread on the board, over the burn connection's
// device on HID node 0. The simulated board restarts into its bootloader
// (leaves and comes back after 3 s of test time) when asked.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Com/Family/Touch/FirstGenFlash.h"
#include "Com/Family/Touch/StdFlash.h"
#include "Com/Family/Touch/TouchBurns.h"
#include "Com/Transport/HIDDevice.h"
#include "TouchTestSupport.h"

namespace {

using namespace touchtest;

// Runs whole burns, burn connections and serial number writes of both board generations and judges
// them by return code, by the progress globals and by the reports the simulated board received.
// FU_ burns go to a board plugged as protocol 2 and FW_ burns to one plugged as protocol 1. A burn
// leaves its connection open in globals, so the device is closed and g_com_nIsFWConnect zeroed
// before another board takes over. The records handed out by board() and keys() are shared by the
// tests and keep their contents until somebody clears them.
class TouchBurns : public TouchFixture {
 protected:
  void SetUp() override {
    TouchFixture::SetUp();
    g_com_nIsFWConnect.store(0);
    // Starts at -1 so that a 0 read after a burn was stored by that burn and is not the starting
    // value.
    g_com_nFwBurnStatus.store(-1);
    g_com_nFwCntStatus.store(-1);
  }
  void TearDown() override {
    // Comes before the base TearDown, so that the burn connection is gone when the fixture takes
    // down the rest.
    CloseHidBulkDev();
    g_com_nIsFWConnect.store(0);
    TouchFixture::TearDown();
  }
  // Decodes the bytes the simulator holds instead of reading the flash over HID, so the result
  // shows what was committed.
  tagCommBoardInfo commOf(TouchBoardSim& sim) {
    tagCommBoardInfo c;
    const Bytes area = sim.area(sim.identity().commAddr);
    FU_UnpackCommBoardInfo(area.data(), c);
    return c;
  }
  // One object for the whole run: references from board() and withImage() alias each other, so a
  // test that needs two different records must bring its own second one.
  static tagBoardInfo& board() {
    static tagBoardInfo b;
    return b;
  }
  static tagKeyBoardInfo& keys() {
    static tagKeyBoardInfo k;
    return k;
  }
  // A record carrying an area image of count packages of size bytes.
  static tagBoardInfo& withImage(int count, int size) {
    tagBoardInfo& b = board();
    std::memset(&b, 0, sizeof b);
    // The package count is a 4-byte int at bytes 32 to 35 and the package data follows from byte
    // 36.
    std::memcpy(b.extraparm + 32, &count, 4);
    // The second condition ends the fill at the record's end, so an oversized count can be stored
    // without writing outside; a negative count fills nothing. The pattern repeats after 251
    // bytes, out of step with 32-byte packages: package 8 starts at byte 256 with the value 5, not
    // 0.
    for (int i = 0; i < count * size && 36 + i < static_cast<int>(sizeof b.extraparm); ++i)
      b.extraparm[36 + i] = static_cast<std::uint8_t>(i % 251);
    return b;
  }
};

TEST_F(TouchBurns, StandardWholeDeviceBurnOfTheCommonArea) {
  auto sim = plug(2);
  tagCommBoardInfo comm = commOf(*sim);
  comm.CalPoints[3][0] = 4242;
  // The type is a bit mask. With 2 alone the empty application and the image count 0 are not
  // looked at as errors, unlike with 1 or 4.
  ASSERT_EQ(FU_BurnToDevice(2, QByteArray(), comm, withImage(0, 32)), 0);
  EXPECT_EQ(g_com_nFwBurnStatus.load(), 0);
  // The common record has 544 bytes, which makes 17 packages of 32.
  EXPECT_EQ(g_com_nFwTotalPkgNum.load(), 17);
  EXPECT_EQ(g_com_nFwPkgWritedNum.load(), 17);
  EXPECT_EQ(sentWith(sim->received(), {0x80, 0xFF, 0xE0}).size(), 17u);
  EXPECT_EQ(commOf(*sim).CalPoints[3][0], 4242);
}

TEST_F(TouchBurns, StandardRestartAskedTwiceEndsWith14AndNoPackage) {
  auto sim = plug(2);
  restartOnRequest(0);
  // Each status 1 answers one burn start (EE) with a request to restart. The burn follows the
  // first request and gives up at the second, hence two EE reports and no package.
  sim->setBurnStartStatuses({1, 1});
  EXPECT_EQ(FU_BurnToDevice(2, QByteArray(), commOf(*sim), withImage(0, 32)), 14);
  EXPECT_EQ(g_com_nFwBurnStatus.load(), 14);
  EXPECT_GE(restarts_.load(), 1);  // the board restarts again as it asked; the burn does not follow it
  EXPECT_TRUE(sentWith(sim->received(), {0x80, 0xFF, 0xE0}).empty());
  EXPECT_EQ(sentWith(sim->received(), {0x80, 0xFF, 0xEE}).size(), 2u);
}

TEST_F(TouchBurns, StandardRestartOnceThenTheBurnGoesOn) {
  auto sim = plug(2);
  restartOnRequest(0);
  // With a single status the start after the restart is accepted, and the same call carries the
  // burn to its end.
  sim->setBurnStartStatuses({1});
  tagCommBoardInfo comm = commOf(*sim);
  comm.MaxPoints = 6;
  EXPECT_EQ(FU_BurnToDevice(2, QByteArray(), comm, withImage(0, 32)), 0);
  EXPECT_EQ(restarts_.load(), 1);
  EXPECT_EQ(commOf(*sim).MaxPoints, 6);
  EXPECT_EQ(g_com_nIsFWConnect.load(), 1);
}

TEST_F(TouchBurns, StandardPackageRefusedAtIndex3) {
  auto sim = plug(2);
  sim->setRefusedPackage(3, 5);
  const Bytes before = sim->area(sim->identity().commAddr);
  EXPECT_EQ(FU_BurnToDevice(2, QByteArray(), commOf(*sim), withImage(0, 32)), 16);
  const auto packages = sentWith(sim->received(), {0x80, 0xFF, 0xE0});
  // Packages 0 to 3 go out and the refusal of index 3 ends the loop, so 4 reports are seen instead
  // of 17. The end report EF must not follow, because it would commit a partly sent area.
  ASSERT_EQ(packages.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(packages[static_cast<std::size_t>(i)][3], i);
  EXPECT_TRUE(sentWith(sim->received(), {0x80, 0xFF, 0xEF}).empty());
  EXPECT_EQ(sim->area(sim->identity().commAddr), before) << "nothing committed";
  EXPECT_NE(log().find("FU_Burn OK but retuncode error, PkgIndex:3 error, nRetCode:5"), std::string::npos);
}

TEST_F(TouchBurns, StandardApplicationAndPrivateImages) {
  auto sim = plug(2);
  QByteArray app(100, 'a');
  // 100 bytes are three packages of 32 and a rest of 4; the odd last byte shows that the short
  // package arrived too.
  app[99] = 'z';
  tagBoardInfo& b = withImage(2, 32);
  ASSERT_EQ(FU_BurnToDevice(1 | 4, app, commOf(*sim), b), 0);
  // Four application packages (32, 32, 32 and 4 bytes) plus the two private ones: the total covers
  // all areas of one call.
  EXPECT_EQ(g_com_nFwTotalPkgNum.load(), 4 + 2);
  const Bytes image = sim->area(sim->identity().appAddr);
  ASSERT_EQ(image.size(), 100u);
  EXPECT_EQ(image[99], 'z');
  const Bytes priv = sim->area(sim->identity().privAddr);
  EXPECT_EQ(priv[0], 0);
  EXPECT_EQ(priv[63], 63);
}

TEST_F(TouchBurns, KnownBadImagesAreRefusedBeforeAnythingIsSent) {
  auto sim = plug(2);
  struct Case {
    const char* name;
    int type;
    QByteArray app;
    int count;
    int rc;
  };
  const Case cases[] = {
      {"empty application", 1, QByteArray(), 0, 13},
      {"private count past the record", 4, QByteArray(), 300, 13},
      {"negative private count", 4, QByteArray(), -1, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one board, so its list is emptied first; a list still empty afterwards shows
    // that the image was checked before any report went out.
    sim->clearReceived();
    EXPECT_EQ(FU_BurnToDevice(c.type, c.app, commOf(*sim), withImage(c.count, 0)), c.rc);
    EXPECT_TRUE(sim->received().empty());
    EXPECT_FALSE(sim->inBootloader());
  }
}

TEST_F(TouchBurns, FirstGenerationConfigurationBurnWithoutBootloader) {
  auto sim = plug(1);
  tagBoardInfo& general = board();
  std::memset(&general, 0, sizeof general);
  std::memcpy(general.acSubType, "21 SP", 5);
  std::memcpy(general.serialnum, "SN000000000009", 14);
  // A record of its own, since withImage() would clear the general record that board() returned
  // above.
  static tagBoardInfo special;
  std::memset(&special, 0, sizeof special);
  const int count = 2;
  std::memcpy(special.extraparm + 32, &count, 4);
  special.extraparm[36] = 0x77;
  // First-generation configuration packages carry 50 bytes, so this is the first byte of special
  // package 1.
  special.extraparm[36 + 50] = 0x88;
  std::memset(&keys(), 0, sizeof keys());
  // Type 6 is 2 and 4 together, general and special configuration; without bit 1 there is no
  // application and the board stays out of its bootloader.
  ASSERT_EQ(FW_BurnToDevice(6, QByteArray(), general, special, keys()), 0);
  const auto received = sim->received();
  EXPECT_TRUE(sentWith(received, {0x02, 0xE0}).empty()) << "no bootloader switch";
  // Of the 17 general packages seven are skipped, which leaves 10, and the two special ones
  // follow.
  EXPECT_EQ(sentWith(received, {0x02, 0xE4}).size(), 10u + 2u);
  EXPECT_EQ(sentWith(received, {0x02, 0xEE}).size(), 1u);
  const auto e1 = sentWith(received, {0x02, 0xE1});
  ASSERT_EQ(e1.size(), 1u);
  EXPECT_EQ(e1[0][4], 1);
  EXPECT_EQ(g_com_nFwBurnStatus.load(), 0);
  // The progress counter includes the skipped general packages, so it ends at 19 although 12 were
  // sent.
  EXPECT_EQ(g_com_nFwPkgWritedNum.load(), 17 + 2);
  EXPECT_EQ(sim->fwPackage(3, 1)[0], 0x88);
  EXPECT_EQ(std::memcmp(sim->fwPackage(2, 6).data(), "SN000000000009", 14), 0);
}

TEST_F(TouchBurns, FirstGenerationApplicationBurnGoesThroughTheBootloader) {
  struct Case {
    int size;
    int packages;
  };
  // An application package holds 57 bytes: 114 fills two exactly, 115 needs a third for a single
  // byte.
  for (const Case c : {Case{114, 2}, Case{115, 3}}) {
    SCOPED_TRACE(c.size);
    auto sim = plug(1);
    restartOnRequest(sims_.size() - 1);
    QByteArray app(c.size, 0);
    // Byte i holds i + 1, so the last byte of the image equals its size.
    for (int i = 0; i < c.size; ++i) app[i] = static_cast<char>(i + 1);
    std::memset(&keys(), 0, sizeof keys());
    ASSERT_EQ(FW_BurnToDevice(1, app, board(), board(), keys()), 0);
    const auto received = sim->received();
    EXPECT_EQ(sentWith(received, {0x02, 0xE0}).size(), 1u);
    EXPECT_EQ(sentWith(received, {0x02, 0xE5}).size(), 1u);
    EXPECT_TRUE(sentWith(received, {0x02, 0xEE}).empty()) << "no commit after an application";
    const auto apps = sim->fwAppPackages();
    ASSERT_EQ(static_cast<int>(apps.size()), c.packages);
    const Bytes& last = apps.rbegin()->second;
    // Gives 57 for the 114-byte image and 1 for the 115-byte one, whose last package must then end
    // in 56 zeros.
    const int lastBytes = c.size - 57 * (c.packages - 1);
    EXPECT_EQ(last[static_cast<std::size_t>(lastBytes - 1)], static_cast<std::uint8_t>(c.size));
    EXPECT_EQ(std::count(last.begin() + lastBytes, last.end(), 0), 57 - lastBytes);
    // A burn connection is refused while two HID boards are attached, so this board has to be
    // closed and unplugged before the next case plugs its own.
    CloseHidBulkDev();
    g_com_nIsFWConnect.store(0);
    unplugAt(sims_.size() - 1);
    restarts_ = 0;
  }
}

TEST_F(TouchBurns, FirstGenerationConnectionCases) {
  struct Case {
    const char* name;
    bool bootloader;
    std::uint8_t byte17;
    int rc;
    bool switched;
  };
  const Case cases[] = {
      {"already in its bootloader", true, 1, 0, false},
      {"byte 17 is not 1", false, 2, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TouchBoardSim::Identity id;
    id.byte17 = c.byte17;
    auto sim = plug(1, 13, true, id);
    sim->setBootloader(c.bootloader);
    char version[32] = {0};
    EXPECT_EQ(FW_ConnectDev(version, 1), c.rc);
    // A switch to the bootloader would show as an E0 report; neither a board already there nor one
    // refused for its byte 17 gets one.
    EXPECT_EQ(sentWith(sim->received(), {0x02, 0xE0}).empty(), !c.switched);
    CloseHidBulkDev();
    g_com_nIsFWConnect.store(0);
    unplugAt(sims_.size() - 1);
  }
}

TEST_F(TouchBurns, FirstGenerationSerialNumberBurn) {
  auto sim = plug(1);
  // The length is judged after the upgrade command: one E2 goes out, but no E4 package follows it.
  EXPECT_EQ(FW_BurnSNToDevice("SN00000000001"), 1);  // 13 characters
  EXPECT_EQ(sentWith(sim->received(), {0x02, 0xE2}).size(), 1u);
  EXPECT_TRUE(sentWith(sim->received(), {0x02, 0xE4}).empty());
  EXPECT_EQ(FW_BurnSNToDevice("SN000000000077"), 0);
  // Comparing 15 bytes takes in the zero after the 14 characters.
  EXPECT_EQ(std::memcmp(sim->fwPackage(2, 6).data(), "SN000000000077", 15), 0);
  // A failed final disconnect still reports success.
  sim->setSilentCommands({0xE1});
  EXPECT_EQ(FW_BurnSNToDevice("SN000000000078"), 0);
  EXPECT_EQ(g_com_nFwBurnStatus.load(), 0);
}

TEST_F(TouchBurns, FirstGenerationBadImagesAreRefusedBeforeAnythingIsSent) {
  auto sim = plug(1);
  std::memset(&keys(), 0, sizeof keys());
  struct Case {
    const char* name;
    int type;
    QByteArray app;
    int count;
  };
  // 65536 * 57 bytes need 65536 packages, one more than the limit, and 200 special packages of 50
  // bytes would need 10000 bytes of the record.
  const Case cases[] = {
      {"empty application", 1, QByteArray(), 0},
      {"over 65535 packages", 1, QByteArray(65536 * 57, 'x'), 0},
      {"special count past the record", 4, QByteArray(), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim->clearReceived();
    EXPECT_EQ(FW_BurnToDevice(c.type, c.app, board(), withImage(c.count, 50), keys()), 6);
    EXPECT_TRUE(sim->received().empty());
    EXPECT_FALSE(sim->inBootloader());
  }
}

TEST_F(TouchBurns, WithASecondBoardAttachedNoBurnConnectionOrRestartIsMade) {
  auto first = plug(2);
  auto second = plug(1);
  char version[32] = {0};
  EXPECT_EQ(FU_ConnectDev(version), 1);
  EXPECT_EQ(FW_ConnectDev(version, 1), 1);
  EXPECT_EQ(g_com_nFwCntStatus.load(), 1);
  // Neither board may see a report: the number of attached boards is checked before the connection
  // is tried.
  EXPECT_TRUE(first->received().empty());
  EXPECT_TRUE(second->received().empty());
  // A restart asked inside an area burn is refused too, before the close.
  first->setBurnStartStatuses({1});
  HIDDevice dev;
  ASSERT_GT(dev.OpenHID(std::to_string(nodeOf(0)).c_str()), 0);
  const std::uint8_t data[32 * 17] = {0};
  // Called below the connect step on a device the test opened itself, so that the refusal comes
  // from the restart and not from the connection.
  EXPECT_EQ(FU_BurnData(&dev, data, first->identity().commAddr, 544, 17), 1);
  EXPECT_TRUE(sentWith(first->received(), {0x80, 0xFF, 0xE0}).empty());
  EXPECT_FALSE(first->inBootloader() && restarts_.load() > 0);
  EXPECT_NE(log().find("another HID board is attached"), std::string::npos);
  dev.CloseHID();
}

}  // namespace
