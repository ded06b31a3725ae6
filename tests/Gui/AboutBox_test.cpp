/*
 * Checks what ShowAboutBox displays for connected boards, for a saved about file and for neither,
 * and how it treats the one-dialog flag, the window size and the customer's picture. The fixture
 * points the program's globals at a temporary configuration, a language file with recognisable
 * texts and a message box of its own, and puts them back afterwards. Tests register boards in the
 * shared pool or write about.dat, then call run(), which opens the modal box, records it from a
 * timer and closes it. The expected texts are put together from the same pool and driver calls the
 * program offers.
 */
#include "Gui/AboutBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDataStream>
#include <QDesktopWidget>
#include <QFile>
#include <QMessageBox>
#include <QTextDocument>
#include <QTimer>
#include <cstring>
#include <memory>

#include "Gui/GuiGlobals.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Gui/AboutFile.h"
#include "Pub/ConnectPool.h"
#include "Settings/Localisation.h"
#include "support/ConnectLimit.h"
#include "support/GuiTestSupport.h"
#include "support/TempAppRoot.h"
#include "support/TestLanguage.h"

// Q_INIT_RESOURCE declares a function in the surrounding scope, so it has to be used outside any
// namespace; hence this wrapper ahead of the unnamed one.
static void initWidgetResources() { Q_INIT_RESOURCE(resources); }

namespace {

using tessaly::test::TempAppRoot;

// Asked for at run time so that the expected texts hold for whatever version the driver reports.
QString Driver() {
  char text[50] = {0};
  Pub_GetDriverVersion(text);
  return QString::fromLatin1(text);
}

// What the modal box showed, and the one-dialog flag while it was open.
struct Shown {
  int count = 0;
  QString title;
  QString text;
  // Starts at -1, which is neither state of the flag, so a box that never opened cannot pass for
  // one that did.
  int flagWhileOpen = -1;
};

class AboutBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tessaly::test::ensureApplication();
    // The QByteArray copies the characters, which it must, since the array is overwritten on the
    // next line.
    savedConfig_ = g_szConfigPath;
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
    language_.use("ENG");
    QByteArray lang;
    // String n gets the text "Tn", for instance "T31" under STRID_31, so an expected text shows
    // directly which string was used.
    for (int id : {31, 47, 61, 77, 90, 93, 136, 654, 655, 656, 657, 692}) {
      lang += QString("[STRID_%1]\nLANG_ENG=\"T%1\"\n").arg(id).toLatin1();
    }
    root_.writeFile("Config/lang.dat", lang);
    savedBox_ = g_gui_aboutMsgBox;
    g_gui_aboutMsgBox = new QMessageBox();
    savedMaker_ = g_nManufacture;
    savedRelease_ = g_gui_nIsRelease;
    savedSeq_ = gui_seqNo;
    g_nManufacture = 1;
    g_gui_nIsRelease = 1;
    g_gui_nWindowOpened = 0;
    mainWindow_ = std::make_unique<QWidget>();
    // A small known size, so a test can tell whether ShowAboutBox resized the window.
    mainWindow_->resize(10, 10);
  }

  void TearDown() override {
    // The pool is shared by the whole process, and a board left in it would be listed by later
    // tests.
    for (int comNo : added_) g_cPool.RemoveFromPool(comNo);
    // The test's own box is deleted before the saved pointer returns. A test that has already set
    // it to null is fine, as deleting null does nothing.
    delete g_gui_aboutMsgBox;
    g_gui_aboutMsgBox = savedBox_;
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", savedConfig_.constData());
    g_nManufacture = savedMaker_;
    g_gui_nIsRelease = savedRelease_;
    gui_seqNo = savedSeq_;
    g_gui_nWindowOpened = 0;
  }

  void addBoard(int comNo, const char* serial) {
    tagConnectInfo info;
    memset(&info, 0, sizeof info);
    info.comNo = comNo;
    info.connectType = WIRE_HID;
    snprintf(info.SN, sizeof info.SN, "%s", serial);
    ASSERT_EQ(g_cPool.AddToPool(info, tagHotKeyInfo{}, tagFreqInfo{}), 0);
    // Recorded only after the pool has accepted the board, so TearDown removes just what was
    // really added.
    added_.push_back(comNo);
  }

  // The paragraph the box shows for the board in slot seq (texts escaped).
  static QString boardParagraph(int seq, bool model) {
    char version[BOARDINFO_VERSION_LEN] = {0};
    char firmware[BOARDINFO_FIRMWARE_LEN] = {0};
    char code[BOARDINFO_CODE_LEN] = {0};
    char serial[BOARDINFO_SERIAL_LEN] = {0};
    // seq is a slot in the pool, not the port number, so callers translate with GetSeq first. The
    // version is fetched because the call fills it, but the paragraph does not show it.
    EXPECT_EQ(g_cPool.GetBoardInfo(seq, version, firmware, code, serial), 0);
    QString text = "<p>" + QString(code).toHtmlEscaped() + QString(firmware).toHtmlEscaped() + "<p>";
    text += model ? QString("Model: Norvale  ") + kAboutModelNumber : " SN: " + QString(serial).toHtmlEscaped();
    return text + "</p>";
  }

  // ShowAboutBox blocks while its box is open, so the box is read and closed from inside its event
  // loop by a timer firing every 10 ms. If no box opens, the call returns by itself and count
  // stays 0.
  Shown run() {
    Shown shown;
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      ++shown.count;
      shown.title = box->windowTitle();
      shown.text = box->text();
      // The flag has to be read before done(), as it is cleared once the box has closed.
      shown.flagWhileOpen = g_gui_nWindowOpened;
      box->done(0);
    });
    closer.start();
    ShowAboutBox(mainWindow_.get());
    return shown;
  }

  // Writes the form the program reads, one QString through a QDataStream. The file is closed when
  // the function returns, so the text is complete on disk before the box looks for it.
  void writeAboutFile(const QString& text) {
    QFile file(root_.configDir() + "/about.dat");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QDataStream out(&file);
    out << text;
  }

  TempAppRoot root_;
  QByteArray savedConfig_;
  tessaly::test::LanguageScope language_;
  QMessageBox* savedBox_ = nullptr;
  int savedMaker_ = 0, savedRelease_ = 0, savedSeq_ = 0;
  // Two boards at most are listed together.
  tessaly::test::ConnectLimitScope limit_{2};
  std::vector<int> added_;
  std::unique_ptr<QWidget> mainWindow_;
};

TEST_F(AboutBoxTest, ConnectedBoardsAreListedWithTheirTextsShownLiterally) {
  addBoard(701, "<b>SN&1</b>");
  addBoard(702, "PLAIN2");
  const Shown shown = run();
  ASSERT_EQ(shown.count, 1);
  // Titled with the text of its tray menu entry, in the user's language.
  EXPECT_EQ(shown.title, "T136");
  EXPECT_EQ(shown.flagWhileOpen, 1);
  EXPECT_EQ(g_gui_nWindowOpened, 0);
  // The boards are known here by port number, while the expected paragraphs need their slots.
  const int first = g_cPool.GetSeq(701), second = g_cPool.GetSeq(702);
  EXPECT_EQ(shown.text, "<p>T31<p>T93T61" + Driver() + boardParagraph(first, false) + boardParagraph(second, false) +
                            "<p>T90");
  EXPECT_EQ(g_gui_aboutMsgBox->textFormat(), Qt::RichText);
  // Rendered, the serial number reads as the board sent it.
  QTextDocument rendered;
  rendered.setHtml(shown.text);
  EXPECT_TRUE(rendered.toPlainText().contains("SN: <b>SN&1</b>")) << rendered.toPlainText().toStdString();
  EXPECT_TRUE(rendered.toPlainText().contains("SN: PLAIN2"));

  // The main window is sized after the box.
  EXPECT_EQ(mainWindow_->size(), QSize(g_gui_aboutMsgBox->width() + 50, g_gui_aboutMsgBox->height() + 100));
}

TEST_F(AboutBoxTest, TestBuildAndModelCustomer) {
  addBoard(703, "SN3");
  g_gui_nIsRelease = 0;
  // Customer 17 swaps the title and the product texts and shows a model number where others see
  // the serial. The red T692 heading comes from the build not being a release.
  g_nManufacture = 17;
  const Shown shown = run();
  ASSERT_EQ(shown.count, 1);
  EXPECT_EQ(shown.title, "T657");
  EXPECT_EQ(shown.text, "<p>T47<p><h3><font color='red'>T692</font></h3><p>T93T77" + Driver() +
                            boardParagraph(g_cPool.GetSeq(703), true) + "<p>T654<p>T655<p>T656");
  EXPECT_FALSE(shown.text.contains("SN3"));
  EXPECT_TRUE(g_gui_aboutMsgBox->iconPixmap().isNull());  // no picture for this customer

  // The shared box does not keep that customer's title for another.
  g_nManufacture = 1;
  EXPECT_EQ(run().title, "T136");
}

TEST_F(AboutBoxTest, WithoutBoardsTheFileOrTheDefaultIsShownInRed) {
  // Starts at -1 to show that opening the box without boards sets it to 0.
  gui_seqNo = -1;
  Shown shown = run();
  ASSERT_EQ(shown.count, 1);
  EXPECT_EQ(shown.text, "<h3><font color='red'><p>T31<p>T93T61" + Driver() +
                            "<p>------------------ SN: ------------------<p>T90</font></h3>");
  EXPECT_EQ(gui_seqNo, 0);

  g_nManufacture = 17;
  shown = run();
  EXPECT_EQ(shown.text, "<h3><font color='red'><p>T47<p>T93T77" + Driver() +
                            "<p>------------------Model: Norvale------------------<p>T654<p>T655<p>T656</font></h3>");

  g_nManufacture = 1;
  // The saved text is already markup: it is wrapped in the red heading but not escaped again, so
  // &lt;i&gt; comes through unchanged.
  writeAboutFile("<p>kept<p>IRHIDV1 SN: &lt;i&gt;");
  shown = run();
  EXPECT_EQ(shown.text, "<h3><font color='red'><p>kept<p>IRHIDV1 SN: &lt;i&gt;</font></h3>");

  // A damaged file counts as none.
  root_.writeFile("Config/about.dat", QByteArray("\x00\x00\x10\x00" "ab", 6));
  // The length 0x00001000 promises 4096 bytes and only two follow, so nothing is read and the
  // default text is back.
  shown = run();
  EXPECT_TRUE(shown.text.contains("------------------ SN: ------------------"));
}

// The flag belongs to the dialog that set it, so the call must leave it at 1 and return before
// touching the sequence number or the window size.
TEST_F(AboutBoxTest, IgnoredWhileAnotherToolDialogIsOpen) {
  addBoard(704, "SN4");
  g_gui_nWindowOpened = 1;
  gui_seqNo = -1;
  const Shown shown = run();
  EXPECT_EQ(shown.count, 0);
  EXPECT_EQ(g_gui_nWindowOpened, 1);
  EXPECT_EQ(gui_seqNo, -1);
  EXPECT_EQ(mainWindow_->size(), QSize(10, 10));
}

// Even with no box to show, the flag must end at 0, or every later tool dialog would be held off.
TEST_F(AboutBoxTest, NoBoxMeansNothingShownAndTheFlagCleared) {
  delete g_gui_aboutMsgBox;
  g_gui_aboutMsgBox = nullptr;
  const Shown shown = run();
  EXPECT_EQ(shown.count, 0);
  EXPECT_EQ(g_gui_nWindowOpened, 0);
}

TEST_F(AboutBoxTest, PictureByCustomerCode) {
  initWidgetResources();
  struct Case {
    int code;
    bool picture;
  };
  const Case cases[] = {{0, false}, {-3, false}, {25, false}, {17, false}, {1, true},  {8, true},  {14, true},
                        {24, true}, {6, true},   {9, true},   {15, true},  {22, true}, {23, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(!AboutPicturePath(c.code).isEmpty(), c.picture);
    // A new box for each row, so a picture set by an earlier code cannot hide a missing one.
    QMessageBox box;
    SetAboutPicture(&box, c.code);
    EXPECT_EQ(!box.iconPixmap().isNull(), c.picture);
  }
  // Customers with their own picture get one each.
  QStringList own;
  for (int code : {6, 9, 10, 11, 12, 13, 15, 22, 23}) own << AboutPicturePath(code);
  own.removeDuplicates();
  // Nine paths remain only if all nine differ.
  EXPECT_EQ(own.size(), 9);
  EXPECT_EQ(AboutPicturePath(3), ":/images/iconok.png");
}

}  // namespace
