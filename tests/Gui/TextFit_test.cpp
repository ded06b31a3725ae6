// Every text the service shows fits: each dialog is shown offscreen and every
// visible label (rich text laid out as the label lays it out), push button,
// radio button and check box is measured with its font against the room its
// widget gives it; the boxes and progress windows that the About entry and the
// software update put up are walked as they come; the full-screen pages are
// painted at 1024 x 768 into a device that records where each text and
// picture lands, and no text may leave the page or lie under a picture.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPaintEngine>
#include <QPaintDevice>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QTextDocument>
#include <QTextItem>
#include <QTimer>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "Calibration/CalibrationTestSupport.h"
#include "Gui/AboutBox.h"
#include "Gui/Accessory/ApSettings.h"
#include "Gui/Accessory/CapSensitivity.h"
#include "Gui/Accessory/DongleSignalTest.h"
#include "Gui/Accessory/IrParamDialog.h"
#include "Gui/Accessory/LanParamDialog.h"
#include "Gui/Accessory/PktLossTestDlg.h"
#include "Gui/Accessory/Projector.h"
#include "Gui/Accessory/WirelessBinding.h"
#include "Gui/Calibration/CalibrationPresets.h"
#include "Gui/Calibration/SetScreen.h"
#include "Gui/Diagnose/RemoteDiagnose.h"
#include "Gui/Factory/HotKeyTest.h"
#include "Gui/Factory/SimulateHotkey.h"
#include "Gui/MainWindow.h"
#include "Gui/Update/TslUpdate.h"
#include "Gui/Widgets/DialogHelpers.h"
#include "Gui/Widgets/IpLine.h"
#include "Gui/Widgets/SlidingNotice.h"
#include "Gui/Widgets/TransientTip.h"
#include "Platform/Launcher.h"
#include "Pub/Output/ScreenGeometry.h"
#include "SettingsDialog/SettingsDialogFixture.h"
#include "sim/UpdateServer.h"
#include "support/Wait.h"

namespace {

// ---- dialogs ----

QString plainText(QString text) {
  text.remove(QRegularExpression("&(?=[^&])"));
  return text;
}

int widestLine(const QFontMetrics& metrics, const QString& text) {
  int widest = 0;
  for (const QString& line : text.split('\n')) widest = std::max(widest, metrics.horizontalAdvance(line));
  return widest;
}

// What a widget needs for its text and the room it has, or false when the
// widget shows no text of the kinds measured here.
bool measure(QWidget* widget, int& need, int& room, QString& text) {
  const QFontMetrics metrics(widget->font());
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    text = label->text();
    if (text.isEmpty()) return false;
    const QRect contents = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                          -label->margin());
    if (label->wordWrap()) {
      need = label->heightForWidth(label->width());
      room = label->height();
      return true;
    }
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    if (rich) {
      // Laid out as the label lays out its document: its font, no margin.
      QTextDocument document;
      document.setDefaultFont(label->font());
      document.setDocumentMargin(0);
      document.setHtml(text);
      need = static_cast<int>(std::ceil(document.idealWidth()));
    } else {
      need = widestLine(metrics, text);
    }
    room = contents.width() - std::max(0, label->indent());
    return true;
  }
  auto* button = qobject_cast<QAbstractButton*>(widget);
  if (button == nullptr || button->text().isEmpty()) return false;
  text = plainText(button->text());
  QStyleOptionButton option;
  option.initFrom(button);
  option.text = text;
  option.icon = button->icon();
  option.iconSize = button->iconSize();
  QStyle::SubElement element;
  if (qobject_cast<QRadioButton*>(button) != nullptr) {
    element = QStyle::SE_RadioButtonContents;
  } else if (qobject_cast<QCheckBox*>(button) != nullptr) {
    element = QStyle::SE_CheckBoxContents;
  } else if (qobject_cast<QPushButton*>(button) != nullptr) {
    element = QStyle::SE_PushButtonContents;
  } else {
    return false;
  }
  room = button->style()->subElementRect(element, &option, button).width();
  need = widestLine(metrics, text);
  if (!button->icon().isNull() && element == QStyle::SE_PushButtonContents) need += button->iconSize().width() + 4;
  return true;
}

// The cut texts of the window and of every page of its tabs and stacks.
QStringList cutTexts(QWidget* window) {
  QStringList cuts;
  auto walk = [&] {
    const QRect inside(QPoint(0, 0), window->size());
    for (QWidget* widget : window->findChildren<QWidget*>()) {
      if (!widget->isVisible()) continue;
      // The address editor's separators sit in gaps of its fixed field grid.
      if (qobject_cast<ipLine*>(widget->parentWidget()) != nullptr) continue;
      int need = 0, room = 0;
      QString text;
      if (!measure(widget, need, room, text)) continue;
      // Inside a scroll area the widget need only lie within what scrolls.
      QWidget* frame = window;
      for (QWidget* p = widget->parentWidget(); p != nullptr && p != window; p = p->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(p)) {
          frame = scroll->widget();
          break;
        }
      }
      const QRect placed(widget->mapTo(frame, QPoint(0, 0)), widget->size());
      const QRect within = frame == window ? inside : QRect(QPoint(0, 0), frame->size());
      if (need > room) {
        cuts << QString("%1 \"%2\": needs %3, has %4").arg(widget->metaObject()->className(), text).arg(need).arg(room);
      } else if (!within.contains(placed)) {
        cuts << QString("%1 \"%2\": outside its window").arg(widget->metaObject()->className(), text);
      }
    }
  };
  walk();
  for (QTabWidget* tabs : window->findChildren<QTabWidget*>()) {
    for (int i = 0; i < tabs->count(); ++i) {
      tabs->setCurrentIndex(i);
      QCoreApplication::processEvents();
      walk();
    }
  }
  // A window with a tree of pages shows only the pages its tree reaches.
  const QList<QTreeWidget*> trees = window->findChildren<QTreeWidget*>();
  for (QStackedWidget* stack : window->findChildren<QStackedWidget*>()) {
    if (!trees.isEmpty() || qobject_cast<QTabWidget*>(stack->parentWidget()) != nullptr) continue;
    for (int i = 0; i < stack->count(); ++i) {
      stack->setCurrentIndex(i);
      QCoreApplication::processEvents();
      walk();
    }
  }
  // Every page a user reaches from a tree of pages.
  for (QTreeWidget* tree : trees) {
    for (QTreeWidgetItemIterator it(tree); *it != nullptr; ++it) {
      if ((*it)->isHidden() || ((*it)->parent() != nullptr && (*it)->parent()->isHidden())) continue;
      tree->setCurrentItem(*it);
      QCoreApplication::processEvents();
      walk();
    }
  }
  cuts.removeDuplicates();
  return cuts;
}

class DialogTextFitTest : public tessaly::test::SettingsDialogTest {
 protected:
  void SetUp() override {
    SettingsDialogTest::SetUp();
    g_strCurLang = "ENG";
    g_nMainScreenX = 1024;
    g_nMainScreenY = 768;
    g_nScreenCount = 1;
    // A board whose calibration the service keeps: its row has every button.
    tagConnectInfo board{};
    board.comNo = 601;
    board.boardType = 3;
    board.needSaveAndSet = 1;
    snprintf(board.SN, sizeof board.SN, "%s", "3175-SN12345");
    tagFreqInfo freq{};
    ASSERT_EQ(g_cPool.AddToPool(board, tagHotKeyInfo{}, freq), 0);
  }
  void TearDown() override {
    while (g_cPool.GetSeq(601) >= 0) g_cPool.RemoveFromPool(601);
    SettingsDialogTest::TearDown();
  }
};

struct DialogCase {
  const char* name;
  std::function<QWidget*()> make;
};

TEST_F(DialogTextFitTest, EveryTextOfEveryDialogFitsItsWidget) {
  const DialogCase cases[] = {
      {"screen assignment",
       [] {
         auto* d = new SetScreen(nullptr);
         g_nScreenCount = 2;
         g_nSubScreenX = 1024;
         g_nSubScreenY = 768;
         d->OnInitDialog();
         return d;
       }},
      {"apply a calibration preset", [] { return new SetCalDlg(); }},
      {"save a calibration preset", [] { return new SaveCalDlg(); }},
      {"hotkey simulation", [] { return new SimulateHotkey(nullptr); }},
      {"settings window", [] { return new SetConfigDetail(nullptr); }},
      {"wireless binding", [] { return new SetWirelessDlg(); }},
      {"dongle signal test", [] { return new DongleSignalTest(nullptr); }},
      {"packet loss test", [] { return new PktLossTestDlg(); }},
      {"IR parameters", [] { return new SetIRParam(); }},
      {"projector", [] { return new SetProjector(nullptr); }},
      {"access point", [] { return new SetAP(nullptr); }},
      {"LAN board, by IP address",
       [] {
         g_stLANParm.enableLan = 1;
         return new SetLanParam();
       }},
      {"LAN board, by MAC address",
       [] {
         g_stLANParm.enableLan = 2;
         return new SetLanParam();
       }},
      {"capacitive sensitivity", [] { return new SetCapSensitivity(nullptr); }},
      {"remote diagnosis", [] { return new RemoteDiagnose(nullptr); }},
  };
  for (const DialogCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<QWidget> window(c.make());
    window->show();
    QCoreApplication::processEvents();
    const QStringList cuts = cutTexts(window.get());
    EXPECT_TRUE(cuts.isEmpty()) << c.name << ":\n  " << cuts.join("\n  ").toStdString();
    window->hide();
  }
}

// Each status line a dialog can show, measured where the dialog shows it: the
// laid-out text may be neither wider nor taller than its label, and the label
// stays inside the window. The texts are those each dialog passes to
// FormatOKString/FormatErrString (and the diagnosis its mail results).
struct StatusCase {
  const char* name;
  std::function<QWidget*()> make;
  const char* label;
  std::vector<QString> texts;
};

QString statusLineCut(QLabel* label, QWidget* window) {
  QTextDocument document;
  document.setDefaultFont(label->font());
  document.setDocumentMargin(0);
  document.setHtml(label->text());
  const int width = label->contentsRect().width() - 2 * label->margin();
  // A label that does not wrap lays its text out on one line.
  if (label->wordWrap()) document.setTextWidth(width);
  const int wide = static_cast<int>(std::ceil(document.idealWidth()));
  const int tall = label->heightForWidth(label->width());
  const QRect placed(label->mapTo(window, QPoint(0, 0)), label->size());
  QString cut;
  if (wide > width) cut += QString(" needs %1 px wide, has %2;").arg(wide).arg(width);
  if (tall > label->height()) cut += QString(" needs %1 px high, has %2;").arg(tall).arg(label->height());
  if (!QRect(QPoint(0, 0), window->size()).contains(placed)) {
    cut += QString(" lies at (%1, %2) %3 x %4, outside the %5 x %6 window;")
               .arg(placed.x())
               .arg(placed.y())
               .arg(placed.width())
               .arg(placed.height())
               .arg(window->width())
               .arg(window->height());
  }
  return cut;
}

std::vector<QString> ok(std::initializer_list<QString> texts) {
  std::vector<QString> out;
  for (const QString& t : texts) out.push_back(FormatOKString(t));
  return out;
}

std::vector<QString> err(std::initializer_list<QString> texts) {
  std::vector<QString> out;
  for (const QString& t : texts) out.push_back(FormatErrString(t));
  return out;
}

std::vector<QString> operator+(std::vector<QString> a, const std::vector<QString>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<QString> mailResults() {
  std::vector<QString> out{FormatOKString(GetLocalStr(598))};
  for (int result = tessaly::platform::kRunNotEnded; result <= 40; ++result) out.push_back(MailResultStatus(result));
  return out;
}

TEST_F(DialogTextFitTest, EveryStatusLineFitsItsLabelWithEveryText) {
  auto L = [](int id) { return GetLocalStr(id); };
  const StatusCase cases[] = {
      {"apply a calibration preset", [] { return new SetCalDlg(); }, "m_pStatusLabel",
       err({L(502), L(800)}) + ok({L(479)})},
      {"save a calibration preset", [] { return new SaveCalDlg(); }, "m_pStatusLabel",
       err({L(504), L(800)}) + ok({L(498)})},
      {"hotkey simulation", [] { return new SimulateHotkey(nullptr); }, "lbStatus", ok({L(488)})},
      {"wireless binding", [] { return new SetWirelessDlg(); }, "m_pStatusLabel",
       ok({L(525), L(521), L(123)}) + err({L(124)})},
      {"dongle signal test", [] { return new DongleSignalTest(nullptr); }, "m_pStatusLabel", err({L(546)})},
      {"packet loss test", [] { return new PktLossTestDlg(); }, "m_pLblResult", err({L(544)})},
      {"IR parameters", [] { return new SetIRParam(); }, "m_pStatusLabel", ok({L(513)}) + err({L(514)})},
      {"projector", [] { return new SetProjector(nullptr); }, "statusLabel",
       err({L(759), L(506)}) + ok({L(498), L(758)})},
      {"access point", [] { return new SetAP(nullptr); }, "labelStatus",
       err({L(717) + L(652) + L(611), L(640) + L(599), L(712) + L(599), L(711) + L(599), L(719), "NDEF" + L(599),
            L(711) + L(768), L(710) + L(546), L(744) + L(546)}) +
           ok({L(591), L(720), L(710) + L(591), L(744) + L(591)})},
      {"LAN board, by IP address",
       [] {
         g_stLANParm.enableLan = 1;
         return new SetLanParam();
       },
       "m_pStatusLabel", err({L(509), L(511), L(574)}) + ok({L(572), L(498)})},
      {"LAN board, by MAC address",
       [] {
         g_stLANParm.enableLan = 2;
         return new SetLanParam();
       },
       "m_pStatusLabel", err({L(538), L(539), L(575)}) + ok({L(573), L(498)})},
      {"capacitive sensitivity", [] { return new SetCapSensitivity(nullptr); }, "statusLabel",
       ok({L(591)}) + err({L(546)})},
      {"remote diagnosis", [] { return new RemoteDiagnose(nullptr); }, "lbStatus",
       err({L(594) + L(599), L(595) + L(599), L(596) + L(599)}) + mailResults()},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<QWidget> window(c.make());
    window->show();
    QCoreApplication::processEvents();
    auto* label = window->findChild<QLabel*>(c.label);
    ASSERT_NE(label, nullptr) << c.name;
    // A status line on a page of a tree shows once its page is chosen.
    for (QTreeWidget* tree : window->findChildren<QTreeWidget*>()) {
      for (QTreeWidgetItemIterator it(tree); *it != nullptr && !label->isVisible(); ++it) {
        tree->setCurrentItem(*it);
        QCoreApplication::processEvents();
      }
    }
    EXPECT_TRUE(label->isVisible()) << c.name;
    if (!label->isVisible()) continue;
    for (const QString& text : c.texts) {
      label->setText(text);
      // The new layout travels up from the label's bar to its window.
      for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
      const QString cut = statusLineCut(label, window.get());
      EXPECT_TRUE(cut.isEmpty()) << c.name << " \"" << text.toStdString() << "\":" << cut.toStdString();
    }
    window->hide();
  }
}

// Walks each window that comes on screen while a sequence runs, modal boxes
// in their own loops included, once per text it shows; then answers a box as
// a user going on would: Yes where it asks, else OK.
class WindowWalker : public QObject {
 public:
  WindowWalker() {
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, [this] {
      for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) continue;
        auto* box = qobject_cast<QMessageBox*>(window);
        auto* progress = qobject_cast<QProgressDialog*>(window);
        const QString name = window->windowTitle() + (box != nullptr ? " / " + box->text() : QString()) +
                             (progress != nullptr ? " / " + progress->labelText() : QString());
        if (walked.contains(name)) continue;
        walked << name;
        for (const QString& cut : cutTexts(window)) cuts << name + ": " + cut;
        if (box == nullptr) continue;
        QAbstractButton* button = box->button(QMessageBox::Yes);
        if (button == nullptr) button = box->button(QMessageBox::Ok);
        if (button != nullptr) {
          button->click();
        } else {
          box->done(0);
        }
      }
    });
    timer_.start();
  }
  QStringList walked;
  QStringList cuts;

 private:
  QTimer timer_;
};

// The About box with the fixture's board connected, and without a board (the
// text kept in about.dat or the default).
TEST_F(DialogTextFitTest, TheAboutBoxsTextFitsItsBox) {
  QMessageBox box;
  QMessageBox* const saved = g_gui_aboutMsgBox;
  g_gui_aboutMsgBox = &box;
  for (const bool boards : {true, false}) {
    SCOPED_TRACE(boards ? "a board connected" : "no board");
    if (!boards) g_cPool.RemoveFromPool(601);
    WindowWalker walker;
    ShowAboutBox(nullptr);
    EXPECT_EQ(walker.walked.size(), 1) << walker.walked.join("\n").toStdString();
    EXPECT_TRUE(walker.cuts.isEmpty()) << walker.cuts.join("\n").toStdString();
  }
  g_gui_aboutMsgBox = saved;
}

// The update as a user sees it, against an update server on 127.0.0.1 that
// offers a newer version: the question, then the package's progress window
// (the package stalls, so the window stays up to be walked).
TEST_F(DialogTextFitTest, TheUpdatesWindowsFitTheirTexts) {
  using tessaly::sim::UpdateServerAnswer;
  tessaly::sim::UpdateServer server;
  ASSERT_TRUE(server.start());
  root_.writeFile("Config/ClientUpdate.xml",
                  QString("<AutoUpdater><Updater><Version>3.15.06.30</Version><UpdateConfigUrl>%1</UpdateConfigUrl>"
                          "<LastUpdateTime>x</LastUpdateTime></Updater><MacOs><OsVersion>Linux</OsVersion></MacOs>"
                          "</AutoUpdater>")
                      .arg(server.baseUrl())
                      .toUtf8());
  server.setAnswer("/UpdateConfig.xml",
                   tessaly::sim::httpAnswer(
                       200, QString("<?xml version=\"1.0\"?><AutoUpdater><Linux><Version>9.15.06.30</Version><url>%1/pkgs</url>"
                                    "<name>Tessaly.tar.gz</name><md5>00</md5></Linux></AutoUpdater>")
                                .arg(server.baseUrl())
                                .toUtf8()));
  UpdateServerAnswer stalled;
  stalled.body = QByteArray(4096, 'x');
  stalled.bodyBytesSent = 100;
  stalled.holdOpen = true;
  server.setAnswer("/pkgs/Tessaly.tar.gz", stalled);

  WindowWalker walker;
  QPointer<TslUpdate> update = new TslUpdate(nullptr);
  ASSERT_TRUE(tessaly::test::waitUntil([&] { return server.requests().contains("/pkgs/Tessaly.tar.gz"); }, 20000, 10))
      << server.requests().join(", ").toStdString() << "; windows: " << walker.walked.join(", ").toStdString();
  ASSERT_FALSE(update.isNull());
  // Shown by the progress of a transfer that goes on; this one stands still.
  auto* progress = update->findChild<QProgressDialog*>();
  ASSERT_NE(progress, nullptr);
  progress->show();
  ASSERT_TRUE(tessaly::test::waitUntil([&] { return walker.walked.size() >= 2; }, 5000, 10));
  delete update.data();
  EXPECT_TRUE(walker.cuts.isEmpty()) << walker.cuts.join("\n").toStdString();
  g_gui_nWindowOpened = 0;
}

// ---- pages ----

// Records where a painter puts each text item and picture (device pixels).
class RecordingEngine : public QPaintEngine {
 public:
  RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState& state) override {
    if (state.state() & QPaintEngine::DirtyTransform) transform_ = state.transform();
  }
  void drawPixmap(const QRectF& r, const QPixmap&, const QRectF&) override {
    pictures.push_back(transform_.mapRect(r).toAlignedRect());
  }
  void drawTextItem(const QPointF& p, const QTextItem& item) override {
    const QFontMetricsF metrics(item.font());
    const QRectF r(p.x(), p.y() - metrics.ascent(), item.width(), metrics.ascent() + metrics.descent());
    texts.push_back({item.text(), transform_.mapRect(r).toAlignedRect()});
  }
  void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
  Type type() const override { return QPaintEngine::User; }

  struct Text {
    QString text;
    QRect rect;
  };
  std::vector<Text> texts;
  std::vector<QRect> pictures;

 private:
  QTransform transform_;
};

class RecordingDevice : public QPaintDevice {
 public:
  explicit RecordingDevice(QSize size) : size_(size) {}
  QPaintEngine* paintEngine() const override { return &engine; }
  mutable RecordingEngine engine;

 protected:
  int metric(PaintDeviceMetric m) const override {
    const int dpi = static_cast<int>(QGuiApplication::primaryScreen()->logicalDotsPerInch());
    switch (m) {
      case PdmWidth: return size_.width();
      case PdmHeight: return size_.height();
      case PdmWidthMM: return size_.width() * 254 / (dpi * 10);
      case PdmHeightMM: return size_.height() * 254 / (dpi * 10);
      case PdmNumColors: return 0x7fffffff;
      case PdmDepth: return 32;
      case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return dpi;
      case PdmDevicePixelRatio: return 1;
      case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
    }
    return 0;
  }

 private:
  QSize size_;
};

// The texts of one painting of the page that leave it or lie under one of
// its pictures.
QStringList misplacedTexts(QWidget* page) {
  RecordingDevice device(page->size());
  page->render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
  const QRect screen(QPoint(0, 0), page->size());
  QStringList out;
  for (const RecordingEngine::Text& t : device.engine.texts) {
    if (!screen.contains(t.rect)) {
      out << QString("\"%1\" at (%2, %3) %4 wide leaves the %5 x %6 page")
                 .arg(t.text)
                 .arg(t.rect.x())
                 .arg(t.rect.y())
                 .arg(t.rect.width())
                 .arg(screen.width())
                 .arg(screen.height());
    }
    // A notice (words, not a target's number or coordinates) is never
    // covered by a picture.
    if (!t.text.contains(QRegularExpression("[A-Za-z]"))) continue;
    for (const QRect& picture : device.engine.pictures) {
      if (picture.intersects(t.rect)) out << QString("\"%1\" lies under a picture").arg(t.text);
    }
  }
  out.removeDuplicates();
  return out;
}

class PageTextFitTest : public caltest::CalibrationFixture {
 protected:
  void SetUp() override {
    CalibrationFixture::SetUp();
    g_nMainScreenX = 1024;
    g_nMainScreenY = 768;
  }
};

// Every step of every sequence of a board with all three hotkey bars (the
// instruction, the step notices and the bar notices with their pictures).
TEST_F(PageTextFitTest, TheCalibrationPagesTextsStayOnA1024By768Screen) {
  const int seq = addBoard(101, 0, caltest::Bars{1, 1, 1, 1, 1});
  ASSERT_GE(seq, 0);
  for (const int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    gui_seqNo = seq;
    g_nFakeCalibrate = mode;
    auto* page = new Calibrate(nullptr);
    pages_.push_back(page);
    page->setWindowFlags(Qt::FramelessWindowHint);
    page->resize(1024, 768);
    page->OnInitDialog();
    for (int step = 0; step <= 28; ++step) {
      page->m_nPaintCount = step;
      for (int flash : {0, 10}) {
        page->m_nFlashCount = flash;
        const QStringList misplaced = misplacedTexts(page);
        EXPECT_TRUE(misplaced.isEmpty()) << "mode " << mode << " step " << step << ":\n  "
                                         << misplaced.join("\n  ").toStdString();
      }
    }
  }
}

}  // namespace
