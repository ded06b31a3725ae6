// The about file and the copy of one file.

#include "Gui/AboutFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QtEndian>

#include "Base/DebugLog.h"
#include "Gui/GuiGlobals.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Pub/ConnectPool.h"
#include "support/NoWait.h"
#include "support/TempAppRoot.h"
#include "support/TestLanguage.h"

using tessaly::test::TempAppRoot;

namespace {

// Asked for at run time, so the expected texts do not depend on a particular driver version.
QString Driver() {
  char text[50] = {0};
  Pub_GetDriverVersion(text);
  return QString::fromLatin1(text);
}

// Gives each test an empty configuration folder with a language file of its own, and restores the
// path, the maker and the other-board setting afterwards, since all three are globals of the
// program.
class AboutFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A copy of the characters, needed because the array itself is overwritten next.
    savedConfig_ = g_szConfigPath;
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
    language_.use("ENG");
    QByteArray lang;
    // String n reads "Tn", so the expected texts name the strings they use; T713, for instance, is
    // string 713.
    for (int id : {31, 47, 61, 77, 90, 93, 654, 655, 656, 713}) {
      lang += QString("[STRID_%1]\nLANG_ENG=\"T%1\"\n").arg(id).toLatin1();
    }
    root_.writeFile("Config/lang.dat", lang);
    savedMaker_ = g_nManufacture;
    savedOther_ = g_stOtherBoardInfo;
  }
  void TearDown() override {
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", savedConfig_.constData());
    g_nManufacture = savedMaker_;
    g_stOtherBoardInfo = savedOther_;
  }
  TempAppRoot root_;
  QByteArray savedConfig_;
  tessaly::test::LanguageScope language_;
  int savedMaker_ = 0;
  tagOtherBoardInfo savedOther_{};
};

TEST_F(AboutFileTest, AboutTextByMakerAndBoards) {
  // The fields are version, firmware, code and serial. The text shows code, firmware and serial,
  // as in "IRHIDV1.2" and "SN: SN001"; the leading "15.06.30" appears nowhere.
  const QList<AboutBoard> two = {{"15.06.30", "V1.2", "IRHID", "SN001"}, {"15.06.30", "V2.0", "EMCOM", "SN002"}};
  struct Case {
    const char* name;
    int maker;
    int otherFlag, otherType;
    QList<AboutBoard> boards;
    QString expected;
  } cases[] = {
      {"no board", 1, 0, 0, {}, "<p>T31<p>T93T61" + Driver() + "<p>T90"},
      {"two boards", 1, 0, 0, two,
       "<p>T31<p>T93T61" + Driver() + "<p>IRHIDV1.2<p> SN: SN001</p><p>EMCOMV2.0<p> SN: SN002</p><p>T90"},
      {"maker 17", 17, 0, 0, two.mid(0, 1),
       "<p>T47<p>T93T77" + Driver() + "<p>IRHIDV1.2<p>Model: Norvale  " + kAboutModelNumber +
           "</p><p>T654<p>T655<p>T656"},
      {"other maker's board", 1, 1, 1, two, "<p>T31<p>T93T61" + Driver() + "<p>T713<p></p><p>T90"},
      {"other maker flag without type", 1, 1, 0, two.mid(1),
       "<p>T31<p>T93T61" + Driver() + "<p>EMCOMV2.0<p> SN: SN002</p><p>T90"},
      {"other maker, no board", 1, 1, 1, {}, "<p>T31<p>T93T61" + Driver() + "<p>T90"},
      {"board texts with markup", 1, 0, 0, {{"15.06.30", "<i>V1</i>", "IR&HID", "<b>SN&1</b>"}},
       "<p>T31<p>T93T61" + Driver() + "<p>IR&amp;HID&lt;i&gt;V1&lt;/i&gt;<p> SN: &lt;b&gt;SN&amp;1&lt;/b&gt;</p><p>T90"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_nManufacture = c.maker;
    // String 713 replaces the board list only when flag and type are both set and there is at
    // least one board. With {1, 0} the boards are listed as usual, and with {1, 1} but no boards
    // the plain text without 713 comes out.
    g_stOtherBoardInfo = {c.otherFlag, c.otherType};
    EXPECT_EQ(BuildAboutText(c.boards), c.expected);
  }
}

TEST_F(AboutFileTest, AboutFileIsOneSerialisedString) {
  g_nManufacture = 1;
  // A missing file gives an empty text, and AboutDatToLog answers 0. It answers 1 for any file it
  // can open, even an empty or damaged one, as the next test shows.
  EXPECT_EQ(GetAboutData(), "");  // missing file
  EXPECT_EQ(AboutDatToLog(), 0);
  SaveAboutInfoToFile();
  const QByteArray bytes = root_.readFile("Config/about.dat");
  const QString expected = BuildAboutText({});
  ASSERT_GE(bytes.size(), 4);
  // QDataStream stores a QString as a big-endian count of bytes followed by UTF-16, two bytes for
  // each unit. A text of 50 characters is thus declared as 100 and makes a file of 104 bytes.
  EXPECT_EQ(qFromBigEndian<quint32>(bytes.constData()), static_cast<quint32>(expected.size() * 2));
  EXPECT_EQ(bytes.size(), 4 + expected.size() * 2);
  // Read back by a plain stream as well, so the format is checked apart from the program's own
  // reader.
  QDataStream in(bytes);
  QString text;
  in >> text;
  EXPECT_EQ(text, expected);
  EXPECT_EQ(GetAboutData(), expected);
  EXPECT_EQ(AboutDatToLog(), 1);
  // Log lines may still be held in memory, so they are written out before the log file is read.
  FlushDebugFile();
  EXPECT_TRUE(root_.readFile("log/debug_gui.txt").contains(("  about.dat:" + expected).toUtf8()));

  // Rewritten whole: a shorter text leaves nothing of the longer one.
  g_nManufacture = 17;
  SaveAboutInfoToFile();
  EXPECT_EQ(GetAboutData(), BuildAboutText({}));
  EXPECT_EQ(root_.readFile("Config/about.dat").size(), 4 + BuildAboutText({}).size() * 2);
}

// A file whose length says more than it holds, cut short, odd or empty reads
// as the stream reads the same bytes (null or empty text alike).
TEST_F(AboutFileTest, AFileCutOrDeclaringMoreThanItHoldsReadsAsTheStreamReadsIt) {
  // The two characters A and B in UTF-16, high byte first. The sizes are given explicitly here and
  // below because the literals contain zero bytes, at which a plain C string would end.
  const QByteArray ab("\0A\0B", 4);
  // The first four bytes are the declared length, set against the four bytes of ab: 4 fits, 2
  // leaves B unread, 6 is too long, 3 and 11 are odd. 0xFFFFFFFF is how the stream marks a null
  // string, 0x00200000 is 2097152 bytes, and 0xFFFFFFFE is the largest even length.
  const struct Case {
    const char* name;
    QByteArray bytes;
  } cases[] = {
      {"empty file", QByteArray()},
      {"half a length", QByteArray("\0\0", 2)},
      {"length 0", QByteArray("\0\0\0\0", 4)},
      {"null text", QByteArray("\xff\xff\xff\xff", 4)},
      {"null text with bytes behind", QByteArray("\xff\xff\xff\xff", 4) + ab},
      {"exact", QByteArray("\0\0\0\4", 4) + ab},
      {"bytes behind the text", QByteArray("\0\0\0\2", 4) + ab},
      {"one byte short", QByteArray("\0\0\0\6", 4) + ab},
      {"odd length within the file", QByteArray("\0\0\0\3", 4) + ab},
      {"odd length beyond the file", QByteArray("\0\0\0\x0b", 4) + ab},
      {"two megabytes declared", QByteArray("\0\x20\0\0", 4) + ab},
      {"largest length", QByteArray("\xff\xff\xff\xfe", 4) + ab},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root_.writeFile("Config/about.dat", c.bytes);
    // The expectation comes from a stream over the same bytes, so the program's reader has to
    // agree with Qt even on damaged input.
    QDataStream in(c.bytes);
    QString expected;
    in >> expected;
    const QString text = GetAboutData();
    EXPECT_EQ(text, expected);
    // QString compares null and empty as equal, so nullness has to be checked on its own.
    EXPECT_EQ(text.isNull(), expected.isNull());
    EXPECT_EQ(AboutDatToLog(), 1);
  }
}

// about.dat as something else than a file: read at start and by the
// diagnosis, written at every connection. Nothing waits on it; a read gives
// no text and names it, a write leaves it as it is (a link's target too)
// and names it; a link to a file is read and written through.
TEST_F(AboutFileTest, AnAboutFileThatIsNotAFileIsNeitherWaitedOnNorWritten) {
  // make puts the odd object at the given path and reports whether it could; why is the phrase the
  // log must then contain.
  struct Case {
    const char* what;
    std::function<bool(const QString&)> make;
    const char* why;  // empty: read and written
  };
  const std::vector<Case> cases = {
      {"a FIFO", [](const QString& p) { return mkfifo(QFile::encodeName(p).constData(), 0644) == 0; }, "is a FIFO"},
      {"a directory", [](const QString& p) { return QDir().mkdir(p); }, "is a directory"},
      {"a link to a FIFO",
       [](const QString& p) { return mkfifo(QFile::encodeName(p + ".fifo").constData(), 0644) == 0 && QFile::link(p + ".fifo", p); },
       "is a link to a FIFO"},
      {"a link to a file",
       [](const QString& p) {
         // The target holds a length of 2 and the character X, so reading through the link must
         // give "X".
         QFile f(p + ".file");
         return f.open(QIODevice::WriteOnly) && f.write(QByteArray("\0\0\0\2\0X", 6)) == 6 && QFile::link(p + ".file", p);
       },
       ""},
  };
  g_nManufacture = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = root_.configDir() + "/about.dat";
    // Clears what the previous row left. QFile::remove does not take directories and rmdir takes
    // nothing else, so one of the last two calls fails, which is harmless.
    QFile::remove(path + ".fifo");
    QFile::remove(path + ".file");
    QFile::remove(path);
    QDir().rmdir(path);
    // The log is closed before its file is deleted, so logging begins a new one and each row finds
    // only its own lines.
    CloseDebugFile();
    QFile::remove(root_.logDir() + "/debug_gui.txt");
    ASSERT_TRUE(c.make(path));
    const QFileInfo before(path);
    // Opening a FIFO with nobody at the other end normally blocks. The helper runs the call and
    // reports here whether it came back, so a wait becomes a failed check and not a hung test.
    bool returned = false;
    const QString read =
        tessaly::test::callWithoutWaiting<QString>({path, path + ".fifo"}, [] { return GetAboutData(); }, returned);
    ASSERT_TRUE(returned) << "the read waited";
    // The helper hands back a value and the save has none worth checking, so the lambda returns a
    // dummy true.
    tessaly::test::callWithoutWaiting<bool>({path, path + ".fifo"}, [] { SaveAboutInfoToFile(); return true; },
                                            returned);
    ASSERT_TRUE(returned) << "the write waited";
    FlushDebugFile();
    const QByteArray log = root_.readFile("log/debug_gui.txt");
    // The one row where access is allowed: the read gives the old text, the save goes into the
    // target, and the link itself has to stay a link.
    if (std::string(c.why).empty()) {
      EXPECT_EQ(read, "X");
      EXPECT_TRUE(QFileInfo(path).isSymLink());
      EXPECT_EQ(GetAboutData(), BuildAboutText({}));
      continue;
    }
    EXPECT_EQ(read, QString());
    EXPECT_TRUE(log.contains("[GetAboutData()]" + QFile::encodeName(path) + " " + c.why + ", not read")) << log.constData();
    EXPECT_TRUE(log.contains("[SaveAboutInfoToFile()]" + QFile::encodeName(path) + " " + c.why + ", not written"))
        << log.constData();
    EXPECT_EQ(QFileInfo(path).isDir(), before.isDir());
    EXPECT_EQ(QFileInfo(path).isSymLink(), before.isSymLink());
    // isFile follows links, so this also fails if the save had replaced the target of a link with
    // a regular file.
    EXPECT_FALSE(QFileInfo(path).isFile());
  }
}

TEST_F(AboutFileTest, AboutFileListsTheRegisteredBoards) {
  g_nManufacture = 1;
  // With flag and type both set, the board list would be replaced by string 713, so they are
  // cleared.
  g_stOtherBoardInfo = {0, 0};
  tagConnectInfo info;
  memset(&info, 0, sizeof info);
  info.comNo = 688;
  info.connectType = WIRE_HID;
  snprintf(info.SN, sizeof info.SN, "%s", "TESTSN42");
  tagHotKeyInfo hotkey{};
  tagFreqInfo freq{};
  ASSERT_EQ(g_cPool.AddToPool(info, hotkey, freq), 0);
  // Taken while the board is still registered, to be compared with what the save wrote in the same
  // state.
  const QList<AboutBoard> boards = ConnectedBoardsForAbout();
  SaveAboutInfoToFile();
  // Removed before the checks, because a failing ASSERT leaves the test at once and the board
  // would stay in the shared pool.
  g_cPool.RemoveFromPool(688);
  ASSERT_EQ(boards.size(), 1);
  EXPECT_TRUE(boards[0].serial.startsWith("TESTSN42")) << boards[0].serial.toStdString();
  const QString text = GetAboutData();
  EXPECT_TRUE(text.contains(" SN: " + boards[0].serial + "</p>")) << text.toStdString();
  EXPECT_EQ(text, BuildAboutText(boards));
}

TEST_F(AboutFileTest, CopyFileReplacesAndReports) {
  root_.writeFile("src/a.txt", "new");
  root_.writeFile("dst/a.txt", "old");
  // The destination folder comes first, then the source folder, then the name.
  EXPECT_EQ(CopyFile(root_.path() + "/dst", root_.path() + "/src", "a.txt"), 0);
  EXPECT_EQ(root_.readFile("dst/a.txt"), "new");
  // A missing source folder gives -1, a missing file in an existing folder -3.
  EXPECT_EQ(CopyFile(root_.path() + "/dst", root_.path() + "/nosrc", "a.txt"), -1);
  EXPECT_EQ(CopyFile(root_.path() + "/fresh", root_.path() + "/src", "b.txt"), -3);
  // The test never makes the fresh folder itself, so copying has to create it.
  EXPECT_EQ(CopyFile(root_.path() + "/fresh", root_.path() + "/src", "a.txt"), 0);
  EXPECT_EQ(root_.readFile("fresh/a.txt"), "new");
}

}  // namespace
