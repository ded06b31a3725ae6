#include "Gui/QtTexts.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QThread>
#include <QTranslator>
#include <memory>
#include <thread>

#include "Gui/Startup/Startup.h"
#include "Settings/Localisation.h"
#include "Settings/SettingsGlobals.h"
#include "Settings/SettingsHooks.h"
#include "support/CiSkip.h"
#include "support/GuiTestSupport.h"
#include "support/TempAppRoot.h"
#include "support/TestLanguage.h"
#include "support/Wait.h"

namespace {

using tessaly::test::waitUntil;

// What Qt's own translation file says for a text of its standard buttons.
QString qtText(const QString& locale, const char* source) {
  QTranslator translator;
  if (!translator.load(QtTranslationsFolder() + "/qtbase_" + locale + ".qm")) return QString();
  return translator.translate("QPlatformTheme", source);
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
    for (const char* locale : {"de", "fr"}) {
      if (!QFileInfo::exists(QtTranslationsFolder() + "/qtbase_" + locale + ".qm")) {
        TESSALY_SKIP_OUTSIDE_CI("Qt's translations are not installed (./dev build installs them)");
      }
    }
    box_ = std::make_unique<QMessageBox>();
    box_->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
  }
  void TearDown() override {
    // Other tests of the process read Qt's English texts.
    UseQtTextsOf("ENG");
    Settings_Hooks() = savedHooks_;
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
};

TEST_F(QtTextsTest, StandardButtonsReadQtsTextsOfTheLanguage) {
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

// Every language of the settings: Qt's translation for it loads and a box
// made then reads the language's own word on its Close button. Qt ships no
// Thai translation of its texts: Thai, like English and a code that is no
// language, keeps Qt's English.
TEST_F(QtTextsTest, EachLanguageLoadsQtsTranslationAndTranslatesAStandardButton) {
  const std::pair<const char*, const char*> closeIn[] = {
      {"CHS", "关闭"},   {"CHT", "關閉"},      {"BOL", "Zamknij"}, {"HUN", "Bezárás"},  {"TAI", "Close"},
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

TEST_F(QtTextsTest, AMissingTranslationLeavesQtsEnglishTexts) {
  ASSERT_TRUE(UseQtTextsOf("GER"));
  QTemporaryDir empty;
  ASSERT_TRUE(empty.isValid());
  ASSERT_TRUE(buttonsRead(qtText("de", "OK"), qtText("de", "Cancel")));
  EXPECT_FALSE(UseQtTextsOf("FRE", empty.path()));
  EXPECT_TRUE(buttonsRead("OK", "Cancel"));
  // A box made afterwards works as well.
  QMessageBox later;
  later.setStandardButtons(QMessageBox::Cancel);
  EXPECT_EQ(later.button(QMessageBox::Cancel)->text(), "Cancel");
  EXPECT_TRUE(UseQtTextsOf("FRE"));
  EXPECT_TRUE(buttonsRead(qtText("fr", "OK"), qtText("fr", "Cancel")));
}

// The language read on another thread reaches Qt on the GUI thread, through
// the hook the service installs.
TEST_F(QtTextsTest, ALanguageReadOnAnotherThreadChangesQtsTextsOnTheGuiThread) {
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
  std::thread reader([] { GetLangInfo(); });
  reader.join();
  EXPECT_TRUE(buttonsRead(qtText("fr", "OK"), qtText("fr", "Cancel")));
  EXPECT_GT(changes.count, 0);
  EXPECT_EQ(changes.offGuiThread, 0);

  snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", savedConfig.constData());
}

}  // namespace
