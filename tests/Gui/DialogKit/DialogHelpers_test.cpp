// Status lines, numbers from line edits, the password scramble, hex text and
// list statistics.

#include "Gui/DialogKit/DialogHelpers.h"
#include "Settings/Password.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <cstring>

#include "Com/DeviceGlobals.h"
#include "Gui/GuiGlobals.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Gui/Startup/Startup.h"
#include "Settings/Localisation.h"
#include "support/GuiTestSupport.h"
#include "support/TempAppRoot.h"
#include "support/TestLanguage.h"
#include "support/Wait.h"

namespace {

TEST(DialogHelpersTest, StatusLines) {
  EXPECT_EQ(FormatOKString("done"), "<h2><font color='green'>done</font></h2>");
  EXPECT_EQ(FormatErrString("T"), "<h2><font color='red'>T</font></h2>");
}

// A status line that wraps in a window of free height: the window grows by
// what the line needs, the row above stays put, and a short text gives the
// room back. A window of fixed height grows as well.
TEST(DialogHelpersTest, AWrappingStatusLineGrowsDownwards) {
  // Qt needs an application object before the first QWidget is made.
  tessaly::test::ensureApplication();
  // The error part is found even when it comes after an OK part in the same text.
  EXPECT_TRUE(HasErrString(FormatOKString("a") + FormatErrString("b")));
  EXPECT_FALSE(HasErrString(FormatOKString("b")));
  for (bool fixedHeight : {false, true}) {
    SCOPED_TRACE(fixedHeight ? "fixed height" : "free height");
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QLineEdit(&window);
    auto* status = new QLabel(&window);
    layout->addWidget(edit);
    layout->addWidget(status);
    WrapStatusLine(status);
    window.resize(300, 200);
    // A fixed size sets the minimum and the maximum alike, so this window can only grow if those
    // limits move too; the checks below are the same for both runs.
    if (fixedHeight) window.setFixedSize(300, 200);
    window.show();
    QCoreApplication::processEvents();
    // Taken after the first layout pass has run, so that a later move or resize of the row above
    // can only come from the status line.
    const QPoint above = edit->mapTo(&window, QPoint(0, 0));
    const int editHeight = edit->height();
    status->setText(FormatErrString(QString("a long line of words ").repeated(8)));
    // heightForWidth is what the wrapped text needs at the label's present width; the wait lets
    // the layout catch up with the new text.
    ASSERT_TRUE(tessaly::test::waitUntil([&] { return status->height() >= status->heightForWidth(status->width()); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(edit->mapTo(&window, QPoint(0, 0)), above);
    EXPECT_EQ(edit->height(), editHeight);
    EXPECT_GT(window.height(), 200);
    // The label's lower edge, in window coordinates, must lie inside the window, or the last lines
    // of the text would be cut off.
    EXPECT_LE(status->mapTo(&window, QPoint(0, status->height())).y(), window.height());
    status->setText(FormatOKString("ok"));
    EXPECT_TRUE(tessaly::test::waitUntil([&] { return window.height() == 200; }, 500)) << window.height() << " label " << status->height() << " min " << status->minimumHeight() << " hfw " << status->heightForWidth(status->width());
    EXPECT_EQ(edit->mapTo(&window, QPoint(0, 0)), above);
  }
}

TEST(DialogHelpersTest, LineEditNumbers) {
  tessaly::test::ensureApplication();
  QLineEdit edit;
  struct Case {
    const char* text;
    int value;
    double real;
  } cases[] = {{"12", 12, 12.0}, {"", -99, -99.0}, {"1x", -99, -99.0}, {"-99", -99, -99.0}, {"2.5", -99, 2.5}};
  // -99 stands for text that is no number, so a typed "-99" cannot be told from an empty field.
  // "2.5" is refused as a whole number but read as a double.
  for (const Case& c : cases) {
    edit.setText(c.text);
    EXPECT_EQ(GetLineEditValue(&edit), c.value) << c.text;
    EXPECT_DOUBLE_EQ(GetLineEditDoubleValue(&edit), c.real) << c.text;
  }
  EXPECT_EQ(GetLineEditValue(nullptr), -99);
  EXPECT_DOUBLE_EQ(GetLineEditDoubleValue(nullptr), -99.0);
}

TEST(DialogHelpersTest, PasswordScrambleRoundTrips) {
  char stored[kPasswdBufferSize];
  char plain[kPasswdBufferSize];
  // The text is stored backwards with a filler character after each one, so "abc" becomes c?b?a?,
  // twice as long.
  EncodePasswd("abc", stored);
  ASSERT_EQ(strlen(stored), 6u);
  EXPECT_EQ(stored[0], 'c');
  EXPECT_EQ(stored[2], 'b');
  EXPECT_EQ(stored[4], 'a');
  // The fillers sit at the odd positions; they are held to a range here, not to fixed values.
  for (int i = 1; i < 6; i += 2) {
    EXPECT_GE(stored[i], 'A');
    EXPECT_LE(stored[i], 'y');
  }
  EXPECT_EQ(DecodePasswd(stored, plain), 3);
  EXPECT_STREQ(plain, "abc");
  // Any filler decodes the same; an odd length keeps its last character.
  DecodePasswd("cZbZa", plain);
  EXPECT_STREQ(plain, "abc");
  EncodePasswd("", stored);
  EXPECT_STREQ(stored, "");
}

TEST(DialogHelpersTest, PasswordScrambleStaysInItsBuffers) {
  // 299 characters scramble to 598: more than a 300-byte buffer holds.
  std::string longPassword(299, 'p');
  longPassword[0] = 'F';
  char stored[kPasswdBufferSize + 8];
  // The eight spare bytes keep an overrun inside the test's own array, and as 0x5A is not zero,
  // even a terminator written one place too far would show.
  memset(stored, 0x5A, sizeof stored);
  EncodePasswd(longPassword.c_str(), stored);
  // Only whole pairs are stored: beside the terminator 299 bytes are free, which gives 149 pairs
  // or 298 characters, and so 149 characters when decoded.
  EXPECT_EQ(strlen(stored), 298u);
  EXPECT_EQ(static_cast<unsigned char>(stored[kPasswdBufferSize]), 0x5A);  // nothing past the buffer
  char plain[kPasswdBufferSize + 8];
  memset(plain, 0x5A, sizeof plain);
  EXPECT_EQ(DecodePasswd(stored, plain), 149);
  const std::string text(600, 'q');
  // 600 characters would decode to 300, one more than fits beside the terminator.
  EXPECT_EQ(DecodePasswd(text.c_str(), plain), 299);
  EXPECT_EQ(strlen(plain), 299u);
  EXPECT_EQ(static_cast<unsigned char>(plain[kPasswdBufferSize]), 0x5A);
  // A small buffer takes the first characters that fit, terminated.
  char small[7];
  // Seven bytes hold three pairs and the terminator. The text is cut before it is reversed, so the
  // pairs are those of "abc", not of "def".
  EncodePasswd("abcdef", small, sizeof small);
  EXPECT_EQ(strlen(small), 6u);
  char back[3];
  EXPECT_EQ(DecodePasswd(small, back, sizeof back), 2);
  EXPECT_STREQ(back, "ab");
  char back4[4];
  DecodePasswd(small, back4, sizeof back4);
  EXPECT_STREQ(back4, "abc");
}

TEST(DialogHelpersTest, HexAndDigestText) {
  const unsigned char data[3] = {0x00, 0xAB, 0x7F};
  // Each byte takes three characters, two upper-case digits and a space, the last byte included.
  EXPECT_STREQ(GUI_ConvertHexToStr(data, 3), "00 AB 7F ");
  // Null data or a length of zero gives a null pointer, not an empty string, so a caller must
  // check before using the result.
  EXPECT_EQ(GUI_ConvertHexToStr(nullptr, 3), nullptr);
  EXPECT_EQ(GUI_ConvertHexToStr(data, 0), nullptr);
  std::string big(9000, '\x01');
  // The output stops at 8000 bytes' worth, 8000 * 3 = 24000; all 9000 would need 27000.
  EXPECT_EQ(strlen(GUI_ConvertHexToStr(reinterpret_cast<const unsigned char*>(big.data()), 9000)), 24000u);
  QString out = "x";
  MakeByte2Str(QByteArray("\x0a\xff", 2), out);
  // Text already in the string stays in front, but is turned to upper case with the rest.
  EXPECT_EQ(out, "X 0A FF\n");
  EXPECT_EQ(MD5OfByteArray("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(DialogHelpersTest, ListStatistics) {
  // The whole-number average drops the fraction: 3 / 2 gives 1.
  EXPECT_EQ(AvgValueOfQList({1, 2}), 1);
  EXPECT_DOUBLE_EQ(AvgValueDoubleOfQList({1, 2}), 1.5);
  EXPECT_EQ(AvgValueOfQList({}), 0);
  // The search starts from 4096, so a list with only larger values returns that bound, and
  // position -1 says that no element was taken.
  EXPECT_EQ(MinValueOfQList({5000, 6000}), 4096);
  EXPECT_EQ(MinValuePosInQList({5000, 6000}), -1);
  EXPECT_EQ(MinValueOfQList({9, 3, 3}), 3);
  // Among equal values the first position wins, for the minimum as for the maximum.
  EXPECT_EQ(MinValuePosInQList({9, 3, 3}), 1);
  // The maximum starts from -1 in the same way, so a list of smaller values returns -1.
  EXPECT_EQ(MaxValueOfQList({-5}), -1);
  EXPECT_EQ(MaxValuePosInQList({3, 7, 7}), 1);
  EXPECT_EQ(IsContainSameNum({1, 2, 1}), 1);
  EXPECT_EQ(IsContainSameNum({1, 2, 3}), 0);
}

// At file scope, so that the clock and the sleep lambdas can share it without a capture.
int g_fakeNow = 0;

TEST(DialogHelpersTest, StopScanOnlyWhileScanning) {
  tessaly::test::TempAppRoot root(6);
  g_fakeNow = 0;
  tessaly::setClockForTesting([] { return g_fakeNow; });
  // A sleep moves the fake clock on, so a wait that sleeps until its time is up ends at once.
  tessaly::setSleepForTesting([](int ms) { g_fakeNow += ms; });
  g_gui_nIsSanning = 0;
  StopScan();
  EXPECT_EQ(g_gui_nIsSanning, 0);
  EXPECT_TRUE(root.readFile("log/debug_gui.txt").isEmpty());  // not scanning: nothing was stopped

  g_gui_nIsSanning = 1;
  StopScan();
  EXPECT_EQ(g_gui_nIsSanning, 0);
  const QByteArray log = root.readFile("log/debug_gui.txt");
  const int socket = log.indexOf("EndSocketThread().....");
  const int scan = log.indexOf("DeviceScan_Stop().....");
  const int threads = log.indexOf("Threads_Stop().....");
  // indexOf gives -1 for a missing line, so this check and the two after it prove that all three
  // lines are there as well as their order.
  EXPECT_GE(socket, 0);
  EXPECT_GT(scan, socket);
  EXPECT_GT(threads, scan);
  EXPECT_EQ(g_nDeviceScanStatus, 0);  // left idle and startable
  // The hooks would outlast this test. The checks above are EXPECTs, which go on after a failure,
  // so these lines are still reached.
  tessaly::setSleepForTesting(nullptr);
  tessaly::setClockForTesting(nullptr);
}

TEST(DialogHelpersTest, BoardTypeNames) {
  tessaly::test::TempAppRoot root;
  // A deep copy, so overwriting the global path below leaves it intact for the last line to put
  // back.
  const QByteArray saved = g_szConfigPath;
  snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root.configDir().toLocal8Bit().constData());
  const tessaly::test::LanguageScope english("ENG");
  QByteArray lang;
  // Each text carries its own id, so a wrong name shows which string was looked up.
  for (int id : {2, 3, 4, 5, 475, 531, 532, 460}) lang += QString("[STRID_%1]\nLANG_ENG=N%1\n").arg(id).toLatin1();
  root.writeFile("Config/lang.dat", lang);
  const std::pair<int, const char*> cases[] = {{0, "N2"},    {1, "N3"},    {2, "N4"},    {3, "N5"},   {7, "N475"},
                                               {8, "N531"},  {9, "N532"},  {14, "N532"}, {4, "N460"}, {-1, "N460"}};
  // Types 9 and 14 share string 532, while 4 and the negative -1 both get 460.
  for (const auto& c : cases) EXPECT_EQ(GetBoardTypeString(c.first), c.second) << c.first;
  snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", saved.constData());
}

}  // namespace
