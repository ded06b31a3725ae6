// The access-point box protocol against ApBoxSim on 127.0.0.1: the frames
// byte for byte, the fetch, the set of changed fields, the apply request and
// the reachability probe, each failure of the box, and the logs. Windows of
// seconds pass on a scaled clock.

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QNetworkInterface>
#include <cstring>

#include "AccessoryTestSupport.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Accessory/ApBox.h"
#include "sim/ApBoxSim.h"
#include "support/CoreApplication.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

using namespace accessorytest;
using tessaly::sim::ApBoxSim;
using tessaly::test::TempAppRoot;
using tessaly::test::waitUntil;

namespace {

// Byte 1 counts the bytes that follow it: 3 in this frame of 5.
Bytes getRequest(int index) { return {0x7E, 0x03, 0x02, static_cast<std::uint8_t>(index), 0x6F}; }

// The value always fills 36 bytes, so the frame has 4 + 36 + 1 = 41 bytes and byte 1 is 27h, which
// is 39. Index 2 is the 2.4 GHz name, 3 its password, 4 the 5 GHz name and 5 its password.
Bytes setRequest(int index, const std::string& value) {
  return concat({{0x7E, 0x27, 0x03, static_cast<std::uint8_t>(index)}, padded(value, 36), {0x6F}});
}

// Zeroed as a whole first, so that the fields not set here and the bytes behind each text are
// known when a test compares records byte for byte. The address is always the simulator's.
tagAPParam record(const char* ssid, const char* pwd, const char* ssid5, const char* pwd5) {
  tagAPParam r;
  std::memset(&r, 0, sizeof r);
  std::snprintf(r.apip, sizeof r.apip, "127.0.0.1");
  std::snprintf(r.SSID, sizeof r.SSID, "%s", ssid);
  std::snprintf(r.pwd, sizeof r.pwd, "%s", pwd);
  std::snprintf(r.SSID_5G, sizeof r.SSID_5G, "%s", ssid5);
  std::snprintf(r.pwd_5G, sizeof r.pwd_5G, "%s", pwd5);
  return r;
}

// Gives each test its own simulated box and application folder. The code under test takes the
// box's address, port and last known settings from globals, so these are saved before the test and
// put back after it.
class ApBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tessaly::test::ensureCoreApplication();
    saved_ = g_stAPParm;
    std::memcpy(savedAddr_, g_szApBoxAddr, sizeof savedAddr_);
    savedPort_ = g_nApBoxPort;
    // Must come after the saves above, or TearDown would restore the simulator's endpoint instead
    // of the earlier one.
    AP_SetBoxEndpoint("127.0.0.1", box_.port());
    ASSERT_GT(box_.port(), 0);
  }
  void TearDown() override {
    g_stAPParm = saved_;
    std::memcpy(g_szApBoxAddr, savedAddr_, sizeof savedAddr_);
    g_nApBoxPort = savedPort_;
  }
  QByteArray log() const { return root_.readFile("log/debug_com.txt"); }
  // Waits instead of checking once, because the simulator may notice the closed connection a
  // little after the call under test has returned.
  bool noConnectionLeft() { return waitUntil([&] { return !box_.clientConnected(); }); }

  TempAppRoot root_{8};
  ApBoxSim box_;
  tagAPParam saved_{};
  // SetUp and TearDown copy the size of this array, so it must not be longer than g_szApBoxAddr.
  char savedAddr_[17];
  int savedPort_ = 0;
};

TEST_F(ApBoxTest, FetchAsksForTheFourValuesAndKeepsTheCallersNdefAndMac) {
  box_.setValue(2, std::string(36, 'N'));  // a 36-character name is taken as its first 32
  box_.setValue(5, "");                    // an empty 5 GHz password is accepted
  tagAPParam rec = record("old", "old-pass", "", "");
  // The box has no part in ndef and mac; they are filled in here to show that a successful fetch
  // carries them over.
  std::snprintf(rec.ndef, sizeof rec.ndef, "%s", "my-ndef-text");
  const std::uint8_t mac[7] = {1, 2, 3, 4, 5, 6, 0};
  std::memcpy(rec.mac, mac, sizeof mac);

  ASSERT_EQ(GetAPParam_Start(&rec), 0);
  // One request per value, in index order, and nothing else. The password and 5 GHz name checked
  // below are the simulator's own defaults, as this test sets only values 2 and 5.
  EXPECT_EQ(box_.frames(), (std::vector<Bytes>{getRequest(2), getRequest(3), getRequest(4), getRequest(5)}));
  EXPECT_STREQ(rec.apip, "127.0.0.1");
  EXPECT_STREQ(rec.localip, "127.0.0.1");
  EXPECT_EQ(std::string(rec.SSID), std::string(32, 'N'));
  EXPECT_STREQ(rec.pwd, "box-pass-24");
  EXPECT_STREQ(rec.SSID_5G, "box-net-5g");
  EXPECT_STREQ(rec.pwd_5G, "");
  EXPECT_STREQ(rec.ndef, "my-ndef-text");
  EXPECT_EQ(std::memcmp(rec.mac, mac, sizeof mac), 0);
  EXPECT_TRUE(noConnectionLeft());
}

// Every way a fetch fails leaves the caller's record as it was, byte for byte.
TEST_F(ApBoxTest, FailedFetchLeavesTheRecordUntouched) {
  struct Case {
    const char* name;
    ApBoxSim::Mode mode;
    const char* ssid;  // the box's 2.4 GHz name
    // The fetch stops at the first value that fails, so at most one of the four requests arrives;
    // a refused connection lets none through.
    size_t framesAtBox;
  };
  const Case cases[] = {
      {"refusing", ApBoxSim::Mode::Refusing, "box-net", 0},
      {"silent", ApBoxSim::Mode::Silent, "box-net", 1},
      {"wrong reply byte 2", ApBoxSim::Mode::WrongReply, "box-net", 1},
      {"empty name", ApBoxSim::Mode::Normal, "", 1},
  };
  // Thirty clock milliseconds pass per real one, so a window of 3000 ms would take 100 ms. The
  // clock stands still while the box holds a request, so a slow simulator is not mistaken for a
  // silent one.
  ScaledClock fast(30, [this] { return box_.holdsRequest(); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    box_.setMode(c.mode);
    box_.setValue(2, c.ssid);
    box_.clearFrames();
    tagAPParam rec = record("keep", "keep-pass", "k5", "kp5");
    // A recognisable fill, so that a fetch which wrote the local address before it failed would be
    // caught by the comparison. The last byte stays zero to end the text.
    std::memset(rec.localip, 0x5A, sizeof rec.localip - 1);
    const tagAPParam before = rec;
    EXPECT_EQ(GetAPParam_Start(&rec), 1);
    EXPECT_EQ(std::memcmp(&rec, &before, sizeof rec), 0);
    EXPECT_EQ(box_.frames().size(), c.framesAtBox);
    EXPECT_TRUE(noConnectionLeft());
    box_.setMode(ApBoxSim::Mode::Normal);
  }
  EXPECT_TRUE(log().contains("get ap param failed"));
  EXPECT_TRUE(log().contains("get ssid is null"));
}

TEST_F(ApBoxTest, SetSendsOnlyTheChangedFieldsInOrderAndTheBoxKeepsThem) {
  struct Case {
    const char* name;
    tagAPParam wanted;
    std::vector<Bytes> frames;
  };
  const tagAPParam held = record("net", "pass-1", "net5", "pass-5");
  const std::string name32(32, 'x');
  const Case cases[] = {
      {"nothing changed", held, {}},
      {"only the 5 GHz password", record("net", "pass-1", "net5", "new-5"), {setRequest(5, "new-5")}},
      {"all four", record("a", "b", "c", "d"), {setRequest(2, "a"), setRequest(3, "b"), setRequest(4, "c"), setRequest(5, "d")}},
      {"32-character name, emptied 5 GHz name", record(name32.c_str(), "pass-1", "", "pass-5"),
       {setRequest(2, name32), setRequest(4, "")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The set compares the wanted record with this global to find the changed fields, so it is put
    // back before each case.
    g_stAPParm = held;
    box_.clearFrames();
    // The count is taken per case because a connection is expected even when nothing changed and
    // no frame is sent.
    const int connectionsBefore = box_.connections();
    tagAPParam wanted = c.wanted;
    EXPECT_EQ(SetAPParam_Start(&wanted), 0);
    EXPECT_EQ(box_.frames(), c.frames);
    EXPECT_TRUE(waitUntil([&] { return box_.connections() == connectionsBefore + 1; }));
    EXPECT_TRUE(noConnectionLeft());
  }
  // Values 2 and 4 are what the last case sent: the 32 characters without their zero padding, and
  // the emptied name.
  EXPECT_EQ(box_.value(2), name32);
  EXPECT_EQ(box_.value(4), "");
}

TEST_F(ApBoxTest, SetFailsWhenTheBoxCannotBeReachedOrDoesNotAcknowledge) {
  struct Case {
    const char* name;
    ApBoxSim::Mode mode;
    // 1 means that no connection was made, 2 that a field was sent but not acknowledged.
    int result;
    size_t frames;  // a failed field ends the set: the rest is not sent
  };
  const Case cases[] = {
      {"refusing", ApBoxSim::Mode::Refusing, 1, 0},
      {"silent", ApBoxSim::Mode::Silent, 2, 1},
      {"no acknowledgement", ApBoxSim::Mode::NoAck, 2, 1},
      {"acknowledging", ApBoxSim::Mode::Normal, 0, 2},
  };
  ScaledClock fast(30, [this] { return box_.holdsRequest(); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    box_.setMode(c.mode);
    box_.clearFrames();
    // Name and password both differ from the wanted record, so a complete set sends two frames and
    // one that fails at the first field sends one.
    g_stAPParm = record("net", "pass", "", "");
    tagAPParam wanted = record("net2", "pass2", "", "");
    EXPECT_EQ(SetAPParam_Start(&wanted), c.result);
    EXPECT_EQ(box_.frames().size(), c.frames);
    EXPECT_TRUE(noConnectionLeft());
    box_.setMode(ApBoxSim::Mode::Normal);
  }
}

TEST_F(ApBoxTest, ApplySendsTheScriptAndTheProbeTellsWhetherTheBoxAnswers) {
  tagAPParam rec = record("n", "p", "", "");
  ASSERT_EQ(ApplyAPParam_Start(&rec), 0);
  // The script count is waited for, since the simulator may still be handling the request when the
  // call returns. The request itself is an ordinary set frame with index 1 and the script's name
  // as its value.
  ASSERT_TRUE(waitUntil([&] { return box_.scriptsRun() == 1; }));
  EXPECT_EQ(box_.frames(), std::vector<Bytes>{setRequest(1, "internet.sh")});
  EXPECT_EQ(box_.lastScript(), "internet.sh");
  EXPECT_TRUE(noConnectionLeft());
  EXPECT_EQ(ApplyAPParam_Status(&rec), 0);
  EXPECT_TRUE(noConnectionLeft());

  box_.setMode(ApBoxSim::Mode::Refusing);
  box_.clearFrames();
  EXPECT_EQ(ApplyAPParam_Start(&rec), 1);
  EXPECT_EQ(ApplyAPParam_Status(&rec), 1);
  EXPECT_TRUE(box_.frames().empty());

  // The probe says 1 only for a box that is not there.
  for (ApBoxSim::Mode mode : {ApBoxSim::Mode::Silent, ApBoxSim::Mode::WrongReply, ApBoxSim::Mode::NoAck}) {
    box_.setMode(mode);
    EXPECT_EQ(ApplyAPParam_Status(&rec), 0);
  }
  // A null record gives -1, apart from the 1 and 2 that report trouble with the box.
  EXPECT_EQ(ApplyAPParam_Start(nullptr), -1);
  EXPECT_EQ(SetAPParam_Start(nullptr), -1);
  EXPECT_EQ(GetAPParam_Start(nullptr), -1);
}

TEST_F(ApBoxTest, OnlyDottedIPv4AddressesAreConnectedTo) {
  // Several of these would work with a more lenient parser: localhost usually resolves to the
  // simulator's address, and inet_aton accepts the short and the hexadecimal form.
  const char* refused[] = {"Empty", "Zero", "localhost", "", "127.0.0", "127.0.0.1.1", "256.0.0.1",
                           "127.0.0.1 ", "127..0.1", "1270.0.0.1", "-1.0.0.1", "0x7f.0.0.1"};
  for (const char* host : refused) {
    SCOPED_TRACE(host);
    EXPECT_EQ(AP_Connect(host), 1);
  }
  // The texts are turned down before any connection is tried, so the simulator has seen none.
  EXPECT_EQ(box_.connections(), 0);
  EXPECT_EQ(AP_Connect("127.0.0.1"), 0);
  EXPECT_TRUE(waitUntil([&] { return box_.connections() == 1; }));
  AP_Disconnect();
  EXPECT_TRUE(noConnectionLeft());
  EXPECT_TRUE(log().contains("connect to IP(localhost), Port("));
}

TEST_F(ApBoxTest, NoPasswordReachesTheLog) {
  box_.setValue(3, "fetched-secret-24");
  box_.setValue(5, "fetched-secret-5g");
  tagAPParam rec = record("", "", "", "");
  ASSERT_EQ(GetAPParam_Start(&rec), 0);
  // With the fetched record as the known state, the names below equal the box's and only the two
  // passwords are sent.
  g_stAPParm = rec;
  tagAPParam wanted = record("box-net", "typed-secret-24", "box-net-5g", "typed-secret-5g");
  ASSERT_EQ(SetAPParam_Start(&wanted), 0);
  EXPECT_EQ(box_.value(3), "typed-secret-24");
  const QByteArray text = log();
  // Shows that the log does hold the password's set command, cut to its first four bytes; without
  // this, the checks for absent secrets would also pass on an empty log.
  ASSERT_TRUE(text.contains("set [41]cmd(7E 27 03 03 ) OK"));
  // Each secret is looked for as text and as the hex form of its first three characters: "fet"
  // would appear as "66 65 74 ".
  for (const std::string secret : {"fetched-secret-24", "fetched-secret-5g", "typed-secret-24", "typed-secret-5g"}) {
    SCOPED_TRACE(secret);
    EXPECT_FALSE(text.contains(secret.c_str()));
    // Neither in hex: the first three bytes already tell too much.
    EXPECT_FALSE(text.contains(hexOf(secret.substr(0, 3)).c_str()));
  }
  // The network names are no secret.
  EXPECT_TRUE(text.contains("ssid = box-net, passwd = ***"));
}

TEST(ApBoxReply, OnlyGetRepliesGiveAValue) {
  struct Case {
    const char* name;
    Bytes frame;
    int result;
    std::string value;
  };
  // The value starts at byte 4 and fills 36 bytes; with the closing byte the frame has 41.
  const Bytes full = concat({{0x7E, 0x27, 0x20, 0x02}, padded("abc", 36), {0x00}});
  const Case cases[] = {
      {"full frame", full, 1, "abc"},
      {"short frame: the rest is zero", {0x7E, 0x05, 0x20, 0x02, 'x', 'y', 'z'}, 1, "xyz"},
      {"header only", {0x7E, 0x01, 0x20}, 1, ""},
      {"byte 2 not 20h", concat({{0x7E, 0x27, 0x21, 0x02}, padded("abc", 36), {0}}), 0, "unchanged"},
      {"byte 0 not 7Eh", concat({{0x7F, 0x27, 0x20, 0x02}, padded("abc", 36), {0}}), 0, "unchanged"},
      {"too short", {0x7E, 0x27}, 0, "unchanged"},
      {"36 characters", concat({{0x7E, 0x27, 0x20, 0x02}, Bytes(36, 'q'), {0}}), 1, std::string(36, 'q')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char value[AP_VALUE_LEN + 1];
    // Preset so that a rejected frame can be seen to leave the caller's buffer alone. The buffer
    // has one byte more than the longest value, because 36 characters fill the field with no zero
    // of their own.
    std::snprintf(value, sizeof value, "unchanged");
    EXPECT_EQ(APParam_TakeReply(c.frame.data(), static_cast<int>(c.frame.size()), value), c.result);
    EXPECT_EQ(std::string(value), c.value);
  }
  // Byte 2 tells the replies apart: 30h acknowledges a set, 20h carries a value. A frame of two
  // bytes ends before it and is neither.
  const Bytes ack = {0x7E, 0x03, 0x30, 0x02, 0x00};
  EXPECT_EQ(APParam_IsAck(ack.data(), 5), 1);
  EXPECT_EQ(APParam_IsAck(full.data(), 41), 0);
  EXPECT_EQ(APParam_IsAck(ack.data(), 2), 0);
}

// The local address shares the gateway's first three octets whole; a text
// that only contains them is another network.
TEST(ApBoxLocalAddress, WholeOctetsOfThePrefixMustMatch) {
  char out[17];
  ASSERT_EQ(GetLocalLanIP(out, "127.0.0"), 0);
  EXPECT_STREQ(out, "127.0.0.1");
  // With no interface in that network the answer falls back to the loopback address and the call
  // still returns 0.
  ASSERT_EQ(GetLocalLanIP(out, "10.99.98"), 0);
  EXPECT_STREQ(out, "127.0.0.1");
  int checked = 0;
  for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
    bool v4 = false;
    const quint32 ip = a.toIPv4Address(&v4);
    if (!v4 || ip == 0 || a.isLoopback()) continue;
    // Rebuilt from the number, so that an IPv4 address mapped into IPv6 also reads as four dotted
    // octets.
    const QString text = QHostAddress(ip).toString();
    const QString prefix = text.section('.', 0, 2);
    // Dropping the first digit must leave a usable first octet: 192.168.1 becomes 92.168.1, but a
    // one-digit octet would leave nothing before the dot.
    if (prefix.section('.', 0, 0).size() < 2) continue;
    SCOPED_TRACE(text.toStdString());
    GetLocalLanIP(out, prefix.toLatin1().constData());
    // Only the prefix is compared, as the machine may have several addresses in the same network
    // and any of them is a right answer.
    EXPECT_EQ(QString(out).section('.', 0, 2), prefix);
    // The prefix without its first digit is contained in the address's text.
    GetLocalLanIP(out, prefix.mid(1).toLatin1().constData());
    EXPECT_NE(QString(out), text);
    ++checked;
  }
  // A machine without a suitable address does not fail the test; the note shows that the loop
  // checked nothing.
  if (checked == 0) GTEST_LOG_(INFO) << "no non-loopback address with a two-digit first octet here";
}

}  // namespace
