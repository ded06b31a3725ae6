#include "Gui/QtTexts.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QTranslator>
#include <memory>
#include <thread>
#include <vector>

#include "Gui/Widgets/SlidingNotice.h"

#include "Gui/Startup/Startup.h"
#include "Settings/Localisation.h"
#include "Settings/SettingsGlobals.h"
#include "Settings/SettingsHooks.h"
#include "support/CiSkip.h"
#include "support/EndingThread.h"
#include "support/GuiTestSupport.h"
#include "support/LangFiles.h"
#include "support/TempAppRoot.h"
#include "support/TestLanguage.h"
#include "support/Wait.h"

namespace {

using tessaly::test::waitUntil;

// What Qt's own translation file says for a text of its standard buttons.
QString qtText(const QString& locale, const char* source, const char* context = "QPlatformTheme",
               const QString& folder = QtTranslationsFolder()) {
  QTranslator translator;
  if (!translator.load(folder + "/qtbase_" + locale + ".qm")) return QString();
  return translator.translate(context, source);
}

QString langText(int id, const QString& code) { return tessaly::test::shippedColumns().value(id).value(code); }

// A button's word as it reads: without its mnemonic ("&Yes", "是(&Y)").
QString shown(QString text) {
  static const QRegularExpression cjkMnemonic("\\(&\\w\\)$");
  return text.remove(cjkMnemonic).remove(QRegularExpression("&(?!&)"));
}

const auto& kCodes = tessaly::test::kLanguageCodes;

// Buttons' words a language shares with English (Qt's own translations write
// them so too).
bool SharedWithEnglish(const QString& code, const QString& word) {
  static const QMap<QString, QSet<QString>> kShared = {
      {"OK", {"BOL", "HUN", "ITA", "RUS", "DUT", "GER", "FRE"}},
      {"No", {"ITA", "SPA"}},
      {"Help", {"DUT"}},
      {"Reset", {"DUT"}},
  };
  return kShared.value(word).contains(code);
}

// Every standard button of a message box and of a button box.
const QMessageBox::StandardButton kButtons[] = {
    QMessageBox::Ok,     QMessageBox::Save,   QMessageBox::SaveAll, QMessageBox::Open,    QMessageBox::Yes,
    QMessageBox::YesToAll, QMessageBox::No,   QMessageBox::NoToAll, QMessageBox::Abort,   QMessageBox::Retry,
    QMessageBox::Ignore, QMessageBox::Close,  QMessageBox::Cancel,  QMessageBox::Discard, QMessageBox::Help,
    QMessageBox::Apply,  QMessageBox::Reset,  QMessageBox::RestoreDefaults,
};

struct ShownText {
  QString where;    // "message box: &Yes"
  QString context;  // the Qt text it stands for
  QString source;
  QString text;     // what the user reads
};

// Every Qt text of the service's windows, as they read now: each standard
// button of a message box and of a button box, the progress window's cancel
// button, and the sliding notice's close tip. The English texts are taken
// with no translator installed.
std::vector<ShownText> shownTexts() {
  std::vector<ShownText> texts;
  QMessageBox box;
  QDialogButtonBox buttons;
  for (QMessageBox::StandardButton b : kButtons) {
    box.addButton(b);
    buttons.addButton(static_cast<QDialogButtonBox::StandardButton>(b));
  }
  for (QMessageBox::StandardButton b : kButtons) {
    texts.push_back({"message box", "QPlatformTheme", QString(), box.button(b)->text()});
    texts.push_back({"button box", "QPlatformTheme", QString(),
                     buttons.button(static_cast<QDialogButtonBox::StandardButton>(b))->text()});
  }
  QProgressDialog progress;
  texts.push_back({"progress window", "QProgressDialog", "Cancel", progress.findChild<QPushButton*>()->text()});
  MessageWidget notice(nullptr);
  texts.push_back({"notice's close tip", "MessageTitle", "close", notice.findChild<QPushButton*>()->toolTip()});
  return texts;
}

// Records on which thread the application learns of a new language.
class LanguageChanges : public QObject {
 public:
  LanguageChanges() { qApp->installEventFilter(this); }
  ~LanguageChanges() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == qApp && event->type() == QEvent::LanguageChange) {
      ++count;
      if (QThread::currentThread() != qApp->thread()) ++offGuiThread;
    }
    return false;
  }
  int count = 0;
  int offGuiThread = 0;
};

class QtTextsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tessaly::test::ensureApplication();
    savedConfig_ = g_szConfigPath;
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", TESSALY_SOURCE_DIR "/Config");
    box_ = std::make_unique<QMessageBox>();
    box_->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
  }
  void TearDown() override {
    // Other tests of the process read Qt's English texts.
    UseQtTextsOf("ENG");
    Settings_Hooks() = savedHooks_;
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", savedConfig_.constData());
  }
  static void needQtsTranslations() {
    for (const char* locale : {"de", "fr"}) {
      if (!QFileInfo::exists(QtTranslationsFolder() + "/qtbase_" + locale + ".qm")) {
        TESSALY_SKIP_OUTSIDE_CI("Qt's translations are not installed (./dev build installs them)");
      }
    }
  }
  QString ok() { return box_->button(QMessageBox::Ok)->text(); }
  QString cancel() { return box_->button(QMessageBox::Cancel)->text(); }
  // The box's buttons come to read these texts (a new language reaches an
  // open box as an event).
  ::testing::AssertionResult buttonsRead(const QString& okText, const QString& cancelText) {
    if (waitUntil([&] { return ok() == okText && cancel() == cancelText; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the buttons read \"" << ok().toStdString() << "\" and \""
                                         << cancel().toStdString() << "\", not \"" << okText.toStdString()
                                         << "\" and \"" << cancelText.toStdString() << "\"";
  }

  std::unique_ptr<QMessageBox> box_;
  SettingsHooks savedHooks_ = Settings_Hooks();
  QByteArray savedConfig_;
};

TEST_F(QtTextsTest, StandardButtonsReadQtsTextsOfTheLanguage) {
  needQtsTranslations();
  ASSERT_EQ(cancel(), "Cancel");
  ASSERT_NE(qtText("de", "Cancel"), "Cancel");
  ASSERT_NE(qtText("fr", "Cancel"), qtText("de", "Cancel"));
  ASSERT_TRUE(UseQtTextsOf("GER"));
  EXPECT_TRUE(buttonsRead(qtText("de", "OK"), qtText("de", "Cancel")));
  // A box that is open when the language changes follows it.
  ASSERT_TRUE(UseQtTextsOf("FRE"));
  EXPECT_TRUE(buttonsRead(qtText("fr", "OK"), qtText("fr", "Cancel")));
  // English has no translation: Qt's own texts again.
  EXPECT_FALSE(UseQtTextsOf("ENG"));
  EXPECT_TRUE(buttonsRead("OK", "Cancel"));
}

// Every language of the settings reads the language's own word on a Close
// button: Qt's translation where Qt ships one, lang.dat's text for Thai, for
// which Qt ships none. English and a code that is no language keep Qt's
// English.
TEST_F(QtTextsTest, EachLanguageTranslatesAStandardButton) {
  needQtsTranslations();
  const std::pair<const char*, const char*> closeIn[] = {
      {"CHS", "关闭"},   {"CHT", "關閉"},      {"BOL", "Zamknij"}, {"HUN", "Bezárás"},  {"TAI", "ปิด"},
      {"ITA", "Chiudi"}, {"KOR", "닫기"},       {"RUS", "Закрыть"}, {"DUT", "Sluiten"},  {"GER", "Schließen"},
      {"SPA", "Cerrar"}, {"FRE", "Fermer"},     {"ENG", "Close"},   {"ger", "Close"},
  };
  for (const auto& [code, close] : closeIn) {
    SCOPED_TRACE(code);
    const QString word = QString::fromUtf8(close);
    EXPECT_EQ(UseQtTextsOf(code), word != "Close");
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Close);
    EXPECT_EQ(box.button(QMessageBox::Close)->text(), word);
  }
}

// In every language, every standard button, the progress window's cancel
// button and the notice's close tip read Qt's text of the language where Qt
// has one and lang.dat's where it has none: none reads English but in
// English. Then again with none of Qt's translations at hand: all from
// lang.dat.
TEST_F(QtTextsTest, NoStandardButtonReadsEnglishInAnotherLanguage) {
  UseQtTextsOf("ENG");
  std::vector<ShownText> english = shownTexts();
  const QStringList sources = {"OK",      "Save",   "Save All", "Open",  "&Yes",    "Yes to &All",
                               "&No",     "N&o to All", "Abort", "Retry", "Ignore", "Close",
                               "Cancel",  "Discard", "Help",   "Apply", "Reset",   "Restore Defaults"};
  ASSERT_EQ(english.size(), 2 * sources.size() + 2);
  for (int i = 0; i < sources.size(); ++i) {
    ASSERT_EQ(english[2 * i].text, sources[i]);
    english[2 * i].source = english[2 * i + 1].source = sources[i];
  }
  EXPECT_EQ(english.back().text, "close");
  QTemporaryDir noQtTexts;
  ASSERT_TRUE(noQtTexts.isValid());
  for (const QString& folder : {QtTranslationsFolder(), noQtTexts.path()}) {
    for (const char* code : kCodes) {
      SCOPED_TRACE(QString("%1 with Qt's translations from %2").arg(code, folder).toStdString());
      EXPECT_EQ(UseQtTextsOf(code, folder), QLatin1String(code) != "ENG");
      const std::vector<ShownText> now = shownTexts();
      ASSERT_EQ(now.size(), english.size());
      for (size_t i = 0; i < now.size(); ++i) {
        const ShownText& e = english[i];
        const QString read = now[i].text;
        SCOPED_TRACE((e.where + ": " + e.source + " reads " + read).toStdString());
        if (QLatin1String(code) == "ENG") {
          EXPECT_EQ(read, e.text);
          continue;
        }
        const QByteArray context = e.context.toLatin1(), source = e.source.toLatin1();
        const QString qt = qtText(QtLocaleOfLanguage(code), source.constData(), context.constData(), folder);
        const int id = LangTextOfQtText(context.constData(), source.constData());
        ASSERT_NE(id, 0);
        EXPECT_EQ(read, qt.isEmpty() ? langText(id, code) : qt);
        EXPECT_FALSE(read.isEmpty());
        if (!SharedWithEnglish(code, shown(read))) {
          EXPECT_NE(shown(read).toLower(), shown(e.text).toLower());
        }
      }
      if (QLatin1String(code) == "TAI") {
        // Thai, of which Qt has nothing: every text is written in Thai.
        for (const ShownText& t : now) EXPECT_TRUE(t.text.contains(QRegularExpression("\\p{Thai}"))) << t.text.toStdString();
      }
    }
  }
}

// Without lang.dat in the folder the built-in copy's texts stand in for those
// Qt has not; a box made afterwards reads them as well.
TEST_F(QtTextsTest, WithoutLangDatTheBuiltInTextsStandInForQtsMissingOnes) {
  QTemporaryDir empty;
  ASSERT_TRUE(empty.isValid());
  snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", empty.path().toLocal8Bit().constData());
  EXPECT_TRUE(UseQtTextsOf("TAI", empty.path()));
  EXPECT_TRUE(buttonsRead(langText(1020, "TAI"), langText(1032, "TAI")));
  QMessageBox later;
  later.setStandardButtons(QMessageBox::Yes);
  EXPECT_EQ(shown(later.button(QMessageBox::Yes)->text()), langText(1024, "TAI"));
  snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", TESSALY_SOURCE_DIR "/Config");
}

// The language read on another thread reaches Qt on the GUI thread, through
// the hook the service installs.
TEST_F(QtTextsTest, ALanguageReadOnAnotherThreadChangesQtsTextsOnTheGuiThread) {
  needQtsTranslations();
  tessaly::test::TempAppRoot root;
  root.writeFile("Config/serverconfig.dat", "[LANGUAGE]\n9=GER\n12=FRE\n");
  const QByteArray savedConfig = g_szConfigPath;
  const tessaly::test::LanguageScope language;
  snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root.configDir().toLocal8Bit().constData());
  InstallSettingsHooks();
  LanguageChanges changes;

  g_nLanguage = 9;
  GetLangInfo();
  EXPECT_TRUE(buttonsRead(qtText("de", "OK"), qtText("de", "Cancel")));

  g_nLanguage = 12;
  tessaly::test::runOnItsOwnThread("the reader", [] { GetLangInfo(); });
  EXPECT_TRUE(buttonsRead(qtText("fr", "OK"), qtText("fr", "Cancel")));
  EXPECT_GT(changes.count, 0);
  EXPECT_EQ(changes.offGuiThread, 0);

  snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", savedConfig.constData());
}

}  // namespace
