// Edge cases of the group readers and writers: defaults, conversions, fixed
// text fields, the MAC parse, the TUIO switch and the PS threshold hand-off.

#include <gtest/gtest.h>

#include "Pub/ConnectPool.h"

#include <QFile>
#include <QSettings>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "Base/DebugLog.h"
#include "Com/DeviceGlobals.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Hid/DeviceRequests.h"
#include "Com/TuioControl.h"
#include "Gui/DialogKit/DialogHelpers.h"
#include "Settings/Password.h"
#include "Settings/SettingsCodec.h"
#include "Settings/SettingsGroups.h"
#include "qtuio/QTuioServer.h"
#include "support/SettingsSnapshot.h"
#include "support/TempAppRoot.h"

using namespace tessaly::test;

namespace {

// Taken while the program's globals are initialised, before a test body runs, so restore() goes
// back to values that no test has touched. The readers fill process-wide globals, and without this
// each test would start from what the previous one left.
const SettingsSnapshot& kInitial = initialSettings();
// recordSleep has no object to write to, so the record is a global that SetUp clears. It returns
// at once: a wait of 1000 ms shows up as one entry holding 1000 and costs the test no time.
std::vector<int> g_sleeps;
void recordSleep(int ms) { g_sleeps.push_back(ms); }

// Feeds INI text to one group reader or runs one group writer, then checks the globals, the stored
// values and the logs. The globals outlive a test while root_ lives only as long as its fixture,
// so both SetUp and TearDown restore them. A test that makes several reads sees the state add up
// unless it restores in between, and some tests rely on that.
class SettingsGroupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kInitial.restore();
    g_sleeps.clear();
    tessaly::setSleepForTesting(recordSleep);
    // snprintf cuts to the array and terminates, so a long temporary folder name cannot write past
    // g_szConfigPath.
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
  }
  void TearDown() override {
    tessaly::setSleepForTesting(nullptr);
    // The TUIO server is a global too. A test that ends with it started would keep its port open
    // and break the check for a stopped server at the start of another test.
    UseTuioServer_Stop();
    kInitial.restore();
    // root_ is destroyed after TearDown, so the path must not keep naming this test's folder.
    g_szConfigPath[0] = '\0';
  }
  // Runs reader on a settings object over the INI text. Each text gets a file
  // of its own: the INI reader caches a file by name, size and time.
  void read(const QByteArray& ini, void (*reader)(QSettings&)) {
    // The counter is shared with written(), so no number is used twice within a test. The name is
    // kept in lastFile_ for tests that open the same file again by its path.
    lastFile_ = QString("Config/group%1.dat").arg(++files_);
    root_.writeFile(lastFile_, ini);
    QSettings s(root_.path() + "/" + lastFile_, QSettings::IniFormat);
    // QSettings wants its codec set before the first access to data; set after the reader, it
    // would come too late for the text already decoded.
    tessaly::settings::applyCodec(s, tessaly::settings::Codec::System);
    reader(s);
  }
  // Runs writer into a fresh file and returns the value of key.
  QVariant written(void (*writer)(QSettings&), const char* key) {
    // The file is new for each call, so a key that is found was put there by this writer. A key
    // that the writer skips comes back as an invalid QVariant, which is how a test proves that
    // something is not saved.
    QSettings s(root_.configDir() + QString("/out%1.dat").arg(++files_), QSettings::IniFormat);
    tessaly::settings::applyCodec(s, tessaly::settings::Codec::System);
    writer(s);
    s.sync();
    return s.value(key);
  }
  QByteArray guiLog() const { return root_.readFile("log/debug_gui.txt"); }
  TempAppRoot root_{8};
  int files_ = 0;
  QString lastFile_;
};

TEST_F(SettingsGroupsTest, EmptyFileGivesTheReadersDefaults) {
  // One reader runs per call, each on its own empty file, so the values below come from the
  // defaults inside the readers and not from a neighbouring group.
  for (auto reader : {ReadCommonField, ReadScansetField, ReadHotkeysetField, ReadConnectionField, ReadIRParamField,
                      ReadMTField, ReadTUIOField, ReadBoardPositionField})
    read("", reader);
  EXPECT_EQ(g_nManufacture, 1);
  EXPECT_EQ(g_nTotalConnectNum, 1);
  EXPECT_EQ(g_nPHDLevel, 3);
  EXPECT_EQ(g_gui_nMultiIRComparePercent, 33);
  EXPECT_EQ(g_nSlowSmoothLMD, 10);
  EXPECT_EQ(g_nThreshold, 0);
  EXPECT_EQ(g_gui_nScanType, 7);
  // The default scan type 7 has all three bus bits set: 4 is COM, and 3 is USB and HID together.
  // Each flag is then 1 and the sum is 3.
  EXPECT_EQ(g_stScanType.COM + g_stScanType.USB + g_stScanType.HID, 3);
  EXPECT_EQ(g_stScanType.specialcom, 0);
  EXPECT_EQ(g_strForceKey.hotkeyFlag, 1);
  EXPECT_EQ(g_stPreConInfo.conntype, -1);
  EXPECT_EQ(g_stIRParmSet.LMD, 100);
  EXPECT_EQ(g_nEnableMT, 0);
  EXPECT_EQ(g_nMTPenPressure, 18000);
  EXPECT_EQ(g_stTUIOParam.port, 0);  // not the initial 3333
  EXPECT_STREQ(g_stTUIOParam.IP, "127.0.0.1");
  EXPECT_STREQ(g_stBoardPos[0].SN, "");
  EXPECT_EQ(g_stBoardPos[0].position, 1);
  EXPECT_EQ(g_stBoardPos[1].position, 2);
}

TEST_F(SettingsGroupsTest, IntegersThatAreNoNumbersReadAsZero) {
  read("[COMMON]\nmanufacture=abc\nneedconnect=0\n[IRPARAM]\nLMD=fast\n", ReadCommonField);
  read("[IRPARAM]\nLMD=fast\n", ReadIRParamField);
  EXPECT_EQ(g_nManufacture, 0);
  // The text says needconnect=0 and 1 is still expected: the file's value does not reach this
  // global.
  EXPECT_EQ(g_gui_nNeedConnect, 1);
  EXPECT_EQ(g_stIRParmSet.LMD, 0);
}

TEST_F(SettingsGroupsTest, IeeeAddressIsWrittenAsTwoLittleEndianWords) {
  const uint8_t ieee[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  memcpy(g_cMainIEEE, ieee, 8);
  // The first byte is the lowest: 1, 2, 3, 4 become 0x04030201, which is 67305985. Bytes 5 to 8
  // become 0x08070605, which is 134678021.
  EXPECT_EQ(written(SaveCommonField, "COMMON/IEEE1").toInt(), 67305985);
  EXPECT_EQ(written(SaveCommonField, "COMMON/IEEE2").toInt(), 134678021);
  // Byte 3 is the top byte of the first word, so 0x80 sets its sign bit. The word is stored as a
  // signed int and must come out negative, not as a large positive number.
  g_cMainIEEE[3] = 0x80;
  EXPECT_LT(written(SaveCommonField, "COMMON/IEEE1").toInt(), 0);
}

TEST_F(SettingsGroupsTest, ScanTypeBitsSelectTheBuses) {
  read("[SCANSET]\nscantype=3\nspecialcom=-1\n", ReadScansetField);
  EXPECT_EQ(g_stScanType.COM, 0);
  EXPECT_EQ(g_stScanType.USB, 1);
  EXPECT_EQ(g_stScanType.HID, 1);
  EXPECT_EQ(g_stScanType.specialcom, -1);
  // The second read has to clear USB and HID, which the first one set, and not merely add COM. The
  // save then builds the same 4 from the three flags.
  read("[SCANSET]\nscantype=4\n", ReadScansetField);
  EXPECT_EQ(g_stScanType.COM, 1);
  EXPECT_EQ(g_stScanType.USB + g_stScanType.HID, 0);
  EXPECT_EQ(written(SaveScansetField, "SCANSET/scantype").toInt(), 4);
}

TEST_F(SettingsGroupsTest, MacTextsParseAndFormat) {
  // Lower-case digits are accepted on reading, while the writer gives upper case with two digits
  // for each byte.
  read("[LAN]\nmac=00-1a-2b-3c-4d-5e\n", ReadLanField);
  const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  EXPECT_EQ(memcmp(g_stLANParm.mac, mac, 6), 0);
  EXPECT_EQ(written(SaveLanField, "LAN/mac").toString(), QString("00-1A-2B-3C-4D-5E"));

  // A bad part stores 0, is logged with its index and ends the parse.
  read("[LAN]\nmac=11-1G-22-33-44-55\n", ReadLanField);
  // Bytes 2 to 5 still hold 2B-3C-4D-5E from the read above, because the parse stopped at "1G".
  // Only 11 and the 0 for the bad part are new.
  const uint8_t partly[6] = {0x11, 0x00, 0x2B, 0x3C, 0x4D, 0x5E};
  EXPECT_EQ(memcmp(g_stLANParm.mac, partly, 6), 0);
  EXPECT_TRUE(guiLog().contains("  strMacList.at(1).toShort Error!!"));

  // More than six parts never reach past the field.
  g_stLANParm.FoundFlag = 7;
  read("[LAN]\nmac=01-02-03-04-05-06-07-08\n", ReadLanField);
  EXPECT_EQ(g_stLANParm.mac[5], 0x06);
  // The flag ends at 0, neither the 7 set beforehand nor a byte of the surplus parts 07 and 08.
  EXPECT_EQ(g_stLANParm.FoundFlag, 0);
}

TEST_F(SettingsGroupsTest, TextFieldsAreBoundedAndReplacedWhole) {
  const QByteArray longText(400, 'x');
  struct Case {
    QByteArray ini;
    void (*reader)(QSettings&);
    const char* field;
    size_t size;
  };
  // The ssid case needs showmenu=2, since the reader skips the SSID in mode 1; ndef is read in
  // either mode. The reader and the field must belong together, as the check looks only at the
  // field named here.
  const std::vector<Case> cases = {
      {"[AP]\nshowmenu=2\nssid=" + longText, ReadAPField, g_stAPParm.SSID, sizeof g_stAPParm.SSID},
      {"[AP]\nndef=" + longText, ReadAPField, g_stAPParm.ndef, sizeof g_stAPParm.ndef},
      {"[EMIRPARAM]\nsubtype=" + longText, ReadEMIRParamField, g_stNewEMIRBrdInfo.acSubType,
       sizeof g_stNewEMIRBrdInfo.acSubType},
      {"[EMIRPARAM]\nbomno=" + longText, ReadEMIRParamField, g_stNewEMIRBrdInfo.bomno, sizeof g_stNewEMIRBrdInfo.bomno},
      {"[BoardScreen1]\nSN=" + longText, ReadBoardScreen1Field, g_stBoardScr[0].SN, sizeof g_stBoardScr[0].SN},
      {"[Class1]\nname=" + longText, ReadBoardClassField, g_stBoardCalInfo[0].SN, sizeof g_stBoardCalInfo[0].SN},
      {"[LED]\npcbcfgname=" + longText, ReadLEDField, g_stIRNLEDCfgInfo.pcbcfgname,
       sizeof g_stIRNLEDCfgInfo.pcbcfgname},
  };
  for (const Case& c : cases) {
    // Labels the case with its text up to the last line's equals sign, for example "[AP]",
    // "showmenu=2" and "ssid", and so leaves the 400 filler bytes out of a failure message.
    SCOPED_TRACE(c.ini.left(c.ini.indexOf('=', c.ini.lastIndexOf('\n'))).constData());
    read(c.ini, c.reader);
    // strnlen stops at the field's size, so a missing terminator gives size instead of a run into
    // the next field, and the comparison with size - 1 fails.
    EXPECT_EQ(strnlen(c.field, c.size), c.size - 1);  // cut to fit, terminated
    kInitial.restore();
  }
  // The globals next to the board record's text fields survive a long subtype.
  g_stNewEMIRBrdInfo.boardtype = 11;
  read("[EMIRPARAM]\nsubtype=" + longText + "\nserialnum=" + longText, ReadEMIRParamField);
  EXPECT_EQ(g_stNewEMIRBrdInfo.boardtype, 11);
  EXPECT_EQ(g_stNewEMIRBrdInfo.bomno[0], 0);

  // A shorter text replaces a longer one exactly; an empty one leaves it.
  read("[LAN]\nIP=192.168.100.200\n", ReadLanField);
  read("[LAN]\nIP=10.0.0.1\n", ReadLanField);
  EXPECT_EQ(memcmp(g_stLANParm.IP, "10.0.0.1\0\0\0\0\0\0\0\0\0", 17), 0);
  read("[LAN]\nIP=\n", ReadLanField);
  EXPECT_STREQ(g_stLANParm.IP, "10.0.0.1");
  read("[EMIRPARAM]\nsubtype=T82-LONGNAME\n", ReadEMIRParamField);
  read("[EMIRPARAM]\nsubtype=T8\n", ReadEMIRParamField);
  EXPECT_EQ(memcmp(g_stNewEMIRBrdInfo.acSubType, "T8\0\0\0\0\0\0\0\0\0\0", 12), 0);
}

TEST_F(SettingsGroupsTest, NonAsciiTextIsCutAtACharacterBoundary) {
  // 20 two-byte characters do not fit the 32-byte field: 15 of them do.
  read(QByteArray("[BoardScreen1]\nSN=") + QString(20, QChar(0x00FC)).toUtf8() + "\n", ReadBoardScreen1Field);
  // 15 characters take 30 bytes and the terminator makes 31. A sixteenth would need 33, while a
  // plain cut at 31 bytes would keep half of it.
  EXPECT_EQ(QString::fromUtf8(g_stBoardScr[0].SN), QString(15, QChar(0x00FC)));
  // A cut never costs more than the length of the text: 1 MB is read at once.
  read("[BoardScreen1]\nSN=" + QByteArray(1 << 20, 'y') + "\n", ReadBoardScreen1Field);
  EXPECT_EQ(QByteArray(g_stBoardScr[0].SN), QByteArray(BOARD_SN_LEN - 1, 'y'));
}

// A host name or path cut to its field names another host or file, which
// would then be sent to or started: an over-long one is refused with a log
// line, and the field keeps what it held (the default, or the value before).
TEST_F(SettingsGroupsTest, OverLongHostsAndPathsAreRefusedNotCut) {
  struct Case {
    const char* group;
    const char* key;
    void (*reader)(QSettings&);
    char* field;
    size_t size;
    const char* previous;
  };
  const Case cases[] = {
      {"TUIO", "IP", ReadTUIOField, g_stTUIOParam.IP, sizeof g_stTUIOParam.IP, "127.0.0.1"},
      {"LAN", "IP", ReadLanField, g_stLANParm.IP, sizeof g_stLANParm.IP, "127.0.0.2"},
      {"PATH", "appPath", ReadPathField, g_szAppPath, sizeof g_szAppPath, "/opt/client/run"},
      {"PATH", "DutchAppPath", ReadPathField, g_acHotkeyCustomedAppFullPath, sizeof g_acHotkeyCustomedAppFullPath,
       "/opt/custom"},
      {"PATH", "cloudpath", ReadPathField, g_szCloudPath, sizeof g_szCloudPath, "/srv/cloud"},
      {"DIAGNOSE", "mailserver", ReadDiagnoseField, g_gui_szMailServer, sizeof g_gui_szMailServer, "mail.example"},
      {"DIAGNOSE", "email", ReadDiagnoseField, g_gui_szServiceEmail, sizeof g_gui_szServiceEmail, "help@example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.group) + "/" + c.key);
    // One byte more than the field holds with its terminator, and the cut
    // would still name a plausible host or file.
    const QByteArray tooLong = QByteArray(c.previous) + QByteArray(static_cast<int>(c.size), '7');
    strcpy(c.field, c.previous);
    read(QByteArray("[") + c.group + "]\n" + c.key + "=" + tooLong + "\n", c.reader);
    EXPECT_STREQ(c.field, c.previous);
    // Log lines may still be buffered; the flush brings them into the file before it is read.
    FlushDebugFile();
    const QByteArray log = root_.readFile("log/debug_gui.txt");
    // The limit in the message is the longest text that fits, one less than the array, because the
    // terminator takes a byte.
    EXPECT_TRUE(log.contains(QByteArray(c.group) + "/" + c.key + " longer than " + QByteArray::number(int(c.size) - 1) +
                             " bytes, refused"))
        << log.right(400).constData();
    // A text that just fits is taken.
    const QByteArray fits(static_cast<int>(c.size) - 1, 'a');
    read(QByteArray("[") + c.group + "]\n" + c.key + "=" + fits + "\n", c.reader);
    EXPECT_EQ(QByteArray(c.field), fits);
    kInitial.restore();
  }
  // A fresh start with an over-long host keeps the default.
  const QByteArray initial(g_stTUIOParam.IP, sizeof g_stTUIOParam.IP);
  read("[TUIO]\nenabletuio=0\nIP=" + QByteArray(40, '9') + "\n", ReadTUIOField);
  // The whole array is compared, including the bytes after the terminator, so a partial write
  // behind an intact string would show as well.
  EXPECT_EQ(QByteArray(g_stTUIOParam.IP, sizeof g_stTUIOParam.IP), initial);
}

TEST_F(SettingsGroupsTest, AccessPointModeDecidesWhatIsRead) {
  char scrambled[64];
  EncodePasswd("pass1234", scrambled, sizeof scrambled);
  // The INI format treats a backslash as an escape, so each one in the scrambled password is
  // doubled; otherwise the reader would decode a different text.
  const QByteArray keys = "IP=10.1.2.3\nssid=Net\npwd=" + QByteArray(scrambled).replace("\\", "\\\\") +
                          "\nndef=tag\n";
  strcpy(g_stAPParm.SSID, "kept");
  // Mode 1 takes only ndef from these keys: the SSID keeps its old text and the password stays
  // empty. Mode 2 takes the address, SSID and password too.
  read("[AP]\nshowmenu=1\n" + keys, ReadAPField);
  EXPECT_STREQ(g_stAPParm.SSID, "kept");
  EXPECT_STREQ(g_stAPParm.pwd, "");
  EXPECT_STREQ(g_stAPParm.ndef, "tag");
  read("[AP]\nshowmenu=2\n" + keys, ReadAPField);
  EXPECT_STREQ(g_stAPParm.localip, "10.1.2.3");
  EXPECT_STREQ(g_stAPParm.SSID, "Net");
  EXPECT_STREQ(g_stAPParm.pwd, "pass1234");
  // In mode 2 a missing pwd key empties the password; the one from the read before must not
  // linger.
  read("[AP]\nshowmenu=2\n", ReadAPField);
  EXPECT_STREQ(g_stAPParm.pwd, "");
  EXPECT_EQ(written(SaveAPField, "AP/showmenu").toInt(), 2);
}

TEST_F(SettingsGroupsTest, PositionRatesFallBackToTheBuiltInTransform) {
  read("[EMIRPARAM]\nposrate2=0\nposrate3=0.5\nposrate4=abc\n", ReadEMIRParamField);
  EXPECT_FLOAT_EQ(g_afEM2IRPosRate[0], 1.931526f);
  EXPECT_EQ(g_afEM2IRPosRate[2], 0.0f);
  // The built-in coefficient here is negative zero, which compares equal to 0. Only the sign bit
  // shows that it was taken in place of the 0 in the file.
  EXPECT_TRUE(std::signbit(g_afEM2IRPosRate[2]));
  EXPECT_FLOAT_EQ(g_afEM2IRPosRate[3], 0.5f);
  EXPECT_FLOAT_EQ(g_afEM2IRPosRate[4], 0.003991f);
  EXPECT_FLOAT_EQ(g_afEM2IRPosRate[7], 32849.547f);
  g_afEM2IRPosRate[5] = -2.25f;
  EXPECT_DOUBLE_EQ(written(SaveEMIRParamField, "EMIRPARAM/posrate5").toDouble(), -2.25);
}

// Coefficients that no float holds (not a number, infinite, beyond the float
// range) would turn every EM point into garbage: the built-in one is taken.
TEST_F(SettingsGroupsTest, UnusableCoefficientsTakeTheBuiltInOne) {
  // 1e39 and -4e38 are finite as doubles and become infinite only when narrowed to float, whose
  // limit is about 3.4e38. A check on the double alone would let them through; 3e38 lies just
  // inside.
  read("[EMIRPARAM]\nposrate0=nan\nposrate1=inf\nposrate2=-inf\nposrate3=1e39\nposrate4=-4e38\n"
       "posrate5=3e38\nposrate6=1e-3\n",
       ReadEMIRParamField);
  EXPECT_FLOAT_EQ(g_afEM2IRPosRate[0], 1.931526f);
  EXPECT_FLOAT_EQ(g_afEM2IRPosRate[1], 0.014068f);
  EXPECT_EQ(g_afEM2IRPosRate[2], 0.0f);
  EXPECT_FLOAT_EQ(g_afEM2IRPosRate[3], -245.38925f);
  EXPECT_FLOAT_EQ(g_afEM2IRPosRate[4], 0.003991f);
  EXPECT_FLOAT_EQ(g_afEM2IRPosRate[5], 3e38f);  // within the float range
  EXPECT_FLOAT_EQ(g_afEM2IRPosRate[6], 1e-3f);
  for (float rate : g_afEM2IRPosRate) EXPECT_TRUE(std::isfinite(rate));
  FlushDebugFile();
  EXPECT_TRUE(root_.readFile("log/debug_gui.txt").contains("EMIRPARAM/posrate3 1e39 is no usable coefficient"));
}

// Integers beyond their global's range keep the default instead of wrapping
// into an unrelated value; COMMON/totalconnect below 1 is taken as 1. Text
// that is no number still reads as 0, a missing key as its default.
TEST_F(SettingsGroupsTest, IntegersBeyondTheirRangeKeepTheirDefault) {
  struct Case {
    QByteArray ini;
    void (*reader)(QSettings&);
    const int* global;
    int expected;
  };
  // The large values are chosen so that wrapping gives a believable number: 4294967299 is 2^32 + 3
  // and would read as 3, 8589934594 would read as 2. The text 1e3 is no integer and gives 0, not
  // the default 18000. PointInfo sets count from 0, so PointInfo2 is index 2, while Class1 and
  // Auto8 count from 1 and are indexes 0 and 7.
  const std::vector<Case> cases = {
      {"[CONNECTION]\nbaud=99999999999\n", ReadConnectionField, &g_stPreConInfo.baud, -1},
      {"[CONNECTION]\nbaud=-99999999999\n", ReadConnectionField, &g_stPreConInfo.baud, -1},
      {"[CONNECTION]\nbaud=2147483648\n", ReadConnectionField, &g_stPreConInfo.baud, -1},
      {"[CONNECTION]\nbaud=2147483647\n", ReadConnectionField, &g_stPreConInfo.baud, 2147483647},
      {"[CONNECTION]\nbaud=999999999999999999999999\n", ReadConnectionField, &g_stPreConInfo.baud, -1},
      {"[CONNECTION]\nbaud=fast\n", ReadConnectionField, &g_stPreConInfo.baud, 0},
      {"[CONNECTION]\nport=4294967299\n", ReadConnectionField, &g_stPreConInfo.port, -1},
      {"[COMMON]\nmanufacture=4294967299\n", ReadCommonField, &g_nManufacture, 1},
      {"[COMMON]\nPHD=-2147483649\n", ReadCommonField, &g_nPHDLevel, 3},
      {"[MT]\nmtpenpressure=1e3\n", ReadMTField, &g_nMTPenPressure, 0},
      {"[HOTKEYSET]\nhotkeyflag=8589934594\n", ReadHotkeysetField, &g_strForceKey.hotkeyFlag, 1},
      {"[COMMON]\ntotalconnect=0\n", ReadCommonField, &g_nTotalConnectNum, 1},
      {"[COMMON]\ntotalconnect=-3\n", ReadCommonField, &g_nTotalConnectNum, 1},
      {"[COMMON]\ntotalconnect=3\n", ReadCommonField, &g_nTotalConnectNum, 3},
      {"[COMMON]\n", ReadCommonField, &g_nTotalConnectNum, 1},
      {"[LAN]\nport=70000\n", ReadLanField, &g_stLANParm.port, 0},
      {"[LAN]\nport=65535\n", ReadLanField, &g_stLANParm.port, 65535},
      // The numbered point sets and presets follow the same rule.
      {"[PointInfo2]\npx3=4294967297\n", ReadCommonField, &g_pCalibratePoints[2][3].x, 0},
      {"[PointInfo2]\npy3=-65536\n", ReadCommonField, &g_pCalibratePoints[2][3].y, -65536},
      {"[Class1]\npx0=4294967303\n", ReadBoardClassField, &g_stBoardCalInfo[0].points[0].x, 0},
      {"[Auto8]\npy16=8589934597\n", ReadAutoClassField, &g_stAutoCalInfo[7].points[16].y, 0},
      {"[ScreenResolution]\nnum=4294967298\n", ReadScreenField, &g_nScreenResolutionNum, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini.constData());
    read(c.ini, c.reader);
    EXPECT_EQ(*c.global, c.expected);
    // Without this, a value accepted in one case, such as baud 2147483647, would be the starting
    // point of the next.
    kInitial.restore();
  }
  FlushDebugFile();
  const QByteArray log = root_.readFile("log/debug_gui.txt");
  EXPECT_TRUE(log.contains("[ReadConnectionField()]CONNECTION/baud 99999999999 out of range, taken as -1")) << log.right(600).constData();
  EXPECT_TRUE(log.contains("[ReadCommonField()]COMMON/totalconnect 0 out of range, taken as 1"));
  EXPECT_TRUE(log.contains("[ReadLanField()]LAN/port 70000 out of range, taken as 0"));
}

TEST_F(SettingsGroupsTest, MultiTouchMenuStaysHidden) {
  // The menu flag in the file is ignored on reading and saved as 0, while enableMT beside it is
  // taken.
  read("[MT]\nshowMTMenu=1\nenableMT=1\n", ReadMTField);
  EXPECT_EQ(g_nShowMTMenu, 0);
  EXPECT_EQ(g_nEnableMT, 1);
  EXPECT_EQ(written(SaveMTField, "MT/showMTMenu").toInt(), 0);
}

TEST_F(SettingsGroupsTest, TuioSwitchFollowsEnableTuio) {
  // The steps below build on each other's server state, so a server already running would make the
  // first check meaningless.
  ASSERT_FALSE(g_com_clsTuioServer.isStarted());
  read("[TUIO]\nenabletuio=1\n", ReadTUIOField);  // port 0: nothing starts
  EXPECT_FALSE(g_com_clsTuioServer.isStarted());
  read("[TUIO]\nenabletuio=1\nport=39335\n", ReadTUIOField);
  EXPECT_TRUE(g_com_clsTuioServer.isStarted());
  // A value other than 0 or 1 must leave the server as it is; it still runs from the step before.
  read("[TUIO]\nenabletuio=2\nport=39335\n", ReadTUIOField);  // neither start nor stop
  EXPECT_TRUE(g_com_clsTuioServer.isStarted());
  read("", ReadTUIOField);  // a file without the group stops it
  EXPECT_FALSE(g_com_clsTuioServer.isStarted());
}

TEST_F(SettingsGroupsTest, PsThresholdReachesTheDeviceCode) {
  struct Case {
    const char* ini;
    int gui;
    int device;
    std::vector<int> sleeps;
  };
  const std::vector<Case> cases = {
      {"", 400, 400, {}},                              // unchanged: returns at once
      {"[PSPARAM]\nthreshold=800\n", 800, 800, {1000}}, // changed: waits 1000 ms
      {"[PSPARAM]\nthreshold=100\n", 100, 800, {}},     // refused: device copy stays
  };
  // The globals are not restored between cases: the refused 100 must leave the 800 of the second
  // case in the device copy, though the GUI value does become 100.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    g_sleeps.clear();
    read(c.ini, ReadPSParamField);
    EXPECT_EQ(g_gui_nPsThreshold, c.gui);
    EXPECT_EQ(g_com_nPSThreshold.load(), c.device);
    EXPECT_EQ(g_sleeps, c.sleeps);
  }
  EXPECT_TRUE(root_.readFile("log/debug_com.txt").contains("invalid ps threshold 100"));
  EXPECT_EQ(g_com_nSetPSThreshold.load(), 0);  // the settings load never sends
}

TEST_F(SettingsGroupsTest, SetPSThresholdWithApply) {
  // With no connection the new threshold is still stored and 0 returned; only the wait and the
  // request to send fall away.
  g_nTotalConnectNum = 0;
  EXPECT_EQ(SetPSThreshold_Start(500, 1), 0);
  EXPECT_EQ(g_com_nPSThreshold.load(), 500);
  EXPECT_TRUE(g_sleeps.empty());  // no connection: no wait
  EXPECT_TRUE(root_.readFile("log/debug_com.txt").contains("no connection"));
  // 3001 and 299 lie just outside the accepted range and change nothing, while 3000 is still
  // accepted.
  EXPECT_EQ(SetPSThreshold_Start(3001, 1), -1);
  EXPECT_EQ(SetPSThreshold_Start(299, 0), -1);
  EXPECT_EQ(g_com_nPSThreshold.load(), 500);
  EXPECT_EQ(SetPSThreshold_Start(3000, 0), 0);
  EXPECT_EQ(g_com_nPSThreshold.load(), 3000);
}

// Applying a new threshold flags the connected proximity-sensor boards
// (type 2) only; their threads send it.
TEST_F(SettingsGroupsTest, SetPSThresholdFlagsConnectedProximityBoards) {
  const int savedTotal = g_nTotalConnectNum;
  // Must be above 0, or the call takes the no-connection path and never looks at the boards.
  g_nTotalConnectNum = 8;
  tagConnectInfo info;
  memset(&info, 0, sizeof info);
  tagHotKeyInfo hotkey;
  memset(&hotkey, 0, sizeof hotkey);
  tagFreqInfo freq;
  memset(&freq, 0, sizeof freq);
  info.comNo = 1;
  info.boardType = 1;
  ASSERT_EQ(g_cPool.AddToPool(info, hotkey, freq), 0);
  g_com_nSetPSThreshold = 0;
  EXPECT_EQ(SetPSThreshold_Start(700, 1), 0);
  EXPECT_EQ(g_com_nSetPSThreshold.load(), 0);
  // The wait follows from the changed threshold and an existing connection, so it happens even
  // though no board of type 2 is there to be flagged.
  EXPECT_EQ(g_sleeps, std::vector<int>{1000});

  info.comNo = 2;
  info.boardType = 2;
  ASSERT_EQ(g_cPool.AddToPool(info, hotkey, freq), 0);
  EXPECT_EQ(SetPSThreshold_Start(800, 1), 0);
  EXPECT_EQ(g_com_nSetPSThreshold.load(), 1);
  EXPECT_TRUE(root_.readFile("log/debug_com.txt").contains("set ps threshold"));

  // The pool and the flag are globals, so the two boards are taken out by hand; left in, they
  // would count as connected in later tests.
  g_cPool.RemoveFromPool(1);
  g_cPool.RemoveFromPool(2);
  g_com_nSetPSThreshold = 0;
  g_nTotalConnectNum = savedTotal;
}

TEST_F(SettingsGroupsTest, ScreenResolutionsAreCountedWithinTheTable) {
  // A marker beyond the two entries read next, to show that the reader does not clear the rest of
  // the table.
  g_stScreenResolution[5] = {11, 22};
  read("[ScreenResolution]\nnum=2\nresolution1=1024*768\nresolution2=1280*1024\n", ReadScreenField);
  EXPECT_EQ(g_nScreenResolutionNum, 2);
  EXPECT_EQ(g_stScreenResolution[0].width, 1024);
  EXPECT_EQ(g_stScreenResolution[1].height, 1024);
  EXPECT_EQ(g_stScreenResolution[5].width, 11);  // entries beyond the count stay
  // The table has 10 entries and resolutionN goes to index N - 1, so a count of 12 is cut to 10:
  // resolution10 fills index 9 and resolution11 is not stored.
  read("[ScreenResolution]\nnum=12\nresolution10=800*600\nresolution11=640*480\n", ReadScreenField);
  EXPECT_EQ(g_nScreenResolutionNum, 10);
  EXPECT_EQ(g_stScreenResolution[9].width, 800);
  read("[ScreenResolution]\nnum=-3\n", ReadScreenField);
  EXPECT_EQ(g_nScreenResolutionNum, 0);
  // Without the "*" the number is taken as the width, and the height becomes 0 instead of keeping
  // the 768 read earlier.
  read("[ScreenResolution]\nnum=1\nresolution1=1920\n", ReadScreenField);
  EXPECT_EQ(g_stScreenResolution[0].width, 1920);
  EXPECT_EQ(g_stScreenResolution[0].height, 0);
}

TEST_F(SettingsGroupsTest, PointSetsBySingleKeyAndByGroup) {
  const QByteArray ini = "[PointInfo3]\npx4=100\npy5=200\n";
  read(ini, ReadCommonField);
  EXPECT_EQ(g_pCalibratePoints[3][5].x, 0);
  EXPECT_EQ(g_pCalibratePoints[3][5].y, 200);
  // Reads the same file again by its path. Here a missing px5 gives -100, whereas ReadCommonField
  // gave 0 for it.
  GetCalibrateInfo((root_.path() + "/" + lastFile_).toLocal8Bit().constData());
  EXPECT_EQ(g_pCalibratePoints[3][5].x, -100);  // single-key reads keep the sentinel
  EXPECT_EQ(g_pCalibratePoints[3][4].x, 100);

  const QString created = root_.configDir() + "/created.dat";
  // The last point of the last set, with values above 32767, so that a loop ending early or a
  // signed 16-bit conversion would show.
  g_pCalibratePoints[5][16] = {65000, 64000};
  ChangeCalibrateInfo(created.toLocal8Bit().constData());
  QSettings s(created, QSettings::IniFormat);
  // 6 sets of 17 points with an x and a y each make 204 keys.
  EXPECT_EQ(s.allKeys().size(), 204);
  EXPECT_EQ(s.value("PointInfo5/py16").toInt(), 64000);
}

TEST_F(SettingsGroupsTest, AutoCalibrationsSaveOnlyIntoAnExistingFile) {
  const QString path = root_.configDir() + "/serverconfig.dat";
  strcpy(g_stAutoCalInfo[1].SN, "SN-0002");
  g_stAutoCalInfo[1].points[7] = {123, 456};
  // Returns 0 without a file and must not create one; once the file exists the same call returns
  // 1.
  EXPECT_EQ(SaveAutoCalInfo(), 0);
  EXPECT_FALSE(QFile::exists(path));

  root_.writeFile("Config/serverconfig.dat", "[COMMON]\nmanufacture=3\n");
  EXPECT_EQ(SaveAutoCalInfo(), 1);
  // Clears the calibration set above, so that what is checked next can only have come from the
  // file.
  kInitial.restore();
  QSettings s(path, QSettings::IniFormat);
  s.setIniCodec(tessaly::settings::systemCodec());
  ReadAutoClassField(s);
  EXPECT_STREQ(g_stAutoCalInfo[1].SN, "SN-0002");
  EXPECT_EQ(g_stAutoCalInfo[1].points[7].y, 456);
  // The save must add its groups to the file and leave the COMMON group that was already there.
  EXPECT_EQ(s.value("COMMON/manufacture").toInt(), 3);
}

TEST_F(SettingsGroupsTest, PathsThatTheSaveDoesNotWriteKeepTheirText) {
  g_szAppPath[0] = '\0';
  strcpy(g_szCloudPath, "/opt/cloud");
  EXPECT_EQ(written(SavePathField, "PATH/cloudpath").toString(), QString("/opt/cloud"));
  // An invalid value means that the key is absent, which differs from a key saved with an empty
  // text.
  EXPECT_FALSE(written(SavePathField, "PATH/MultiIRImgPath").isValid());
  EXPECT_FALSE(written(SavePathField, "PATH/privateParmPath").isValid());
}

}  // namespace
