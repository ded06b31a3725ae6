/*
 * Puts Qt's built-in texts into the user's language through one translator installed on the
 * application object. A language code selects a locale and thereby a .qm file, and each text Qt
 * then asks for is looked up first in that file and after that, by way of a fixed table, among the
 * numbered lang.dat texts. A language change removes the old translator before it installs the
 * next, and a change asked for on another thread is queued to the application's thread.
 */
#include "Gui/QtTexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QThread>
#include <QTranslator>
#include <cstring>

#include "Base/DebugLog.h"
#include "Settings/Localisation.h"

namespace {

struct LanguageLocale {
  const char* code;
  const char* locale;
};

// A code without a row gets no translator at all, so a language that has only lang.dat texts still
// needs one, as TAI does.
const LanguageLocale kLocales[] = {
    {"CHS", "zh_CN"}, {"CHT", "zh_TW"}, {"BOL", "pl"}, {"HUN", "hu"}, {"TAI", "th"}, {"ITA", "it"},
    {"KOR", "ko"},    {"RUS", "ru"},    {"DUT", "nl"}, {"GER", "de"}, {"SPA", "es"}, {"FRE", "fr"},
};

struct LangText {
  const char* context;
  const char* source;
  int id;
};

// Every standard button of a message box or button box (the texts Qt's
// platform theme gives them), the progress window's cancel button, and the
// sliding notice's close tip.
const LangText kLangTexts[] = {
    {"QPlatformTheme", "OK", 1020},
    {"QPlatformTheme", "Save", 1021},
    {"QPlatformTheme", "Save All", 1022},
    {"QPlatformTheme", "Open", 1023},
    {"QPlatformTheme", "&Yes", 1024},
    {"QPlatformTheme", "Yes to &All", 1025},
    {"QPlatformTheme", "&No", 1026},
    {"QPlatformTheme", "N&o to All", 1027},
    {"QPlatformTheme", "Abort", 1028},
    {"QPlatformTheme", "Retry", 1029},
    {"QPlatformTheme", "Ignore", 1030},
    {"QPlatformTheme", "Close", 1031},
    {"QPlatformTheme", "Cancel", 1032},
    {"QPlatformTheme", "Discard", 1033},
    {"QPlatformTheme", "Help", 1034},
    {"QPlatformTheme", "Apply", 1035},
    {"QPlatformTheme", "Reset", 1036},
    {"QPlatformTheme", "Restore Defaults", 1037},
    {"QProgressDialog", "Cancel", 1032},
    {"MessageTitle", "close", 1031},
};

// Qt's translation of a language first; lang.dat's text where it has none.
class LanguageTexts : public QTranslator {
 public:
  LanguageTexts(const QString& code, QObject* parent) : QTranslator(parent), m_code(code) {}
  bool loadQt(const QString& file) { return m_qt.load(file); }
  // An empty result passes the text on, and Qt ends up showing the source. With no entry in the
  // .qm file, "&Yes" of QPlatformTheme becomes id 1024, read in the language of m_code.
  QString translate(const char* context, const char* source, const char* disambiguation, int n) const override {
    const QString qt = m_qt.translate(context, source, disambiguation, n);
    if (!qt.isEmpty()) return qt;
    const int id = LangTextOfQtText(context, source);
    return id == 0 ? QString() : LocalTextIn(id, m_code);
  }
  // QTranslator's own answer would be true here, since the .qm data sits in m_qt;
  // installTranslator sends no language-change event for an empty translator.
  bool isEmpty() const override { return false; }

 private:
  const QString m_code;
  QTranslator m_qt;
};

// The one translator installed now; owned by the application object.
QPointer<QTranslator> g_installed;

}  // namespace

QString QtLocaleOfLanguage(const QString& code) {
  for (const LanguageLocale& row : kLocales) {
    if (code == QLatin1String(row.code)) return QString::fromLatin1(row.locale);
  }
  return QString();
}

QString QtTranslationsFolder() { return QLibraryInfo::location(QLibraryInfo::TranslationsPath); }

// Both strings must match exactly, with case and ampersand: "&Yes" is found, "Yes" gives 0.
int LangTextOfQtText(const char* context, const char* source) {
  if (context == nullptr || source == nullptr) return 0;
  for (const LangText& row : kLangTexts) {
    if (std::strcmp(row.context, context) == 0 && std::strcmp(row.source, source) == 0) return row.id;
  }
  return 0;
}

bool UseQtTextsOf(const QString& code, const QString& folder) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  // Done before the locale is checked, so that a change to English also drops the previous
  // language. Deleting the object clears the QPointer.
  if (!g_installed.isNull()) {
    QCoreApplication::removeTranslator(g_installed);
    delete g_installed.data();
  }
  const QString locale = QtLocaleOfLanguage(code);
  if (locale.isEmpty()) return false;
  const QString file = folder + "/qtbase_" + locale + ".qm";
  auto* translator = new LanguageTexts(code, app);
  // A failed load is no error: the translator is installed all the same and answers from lang.dat
  // alone.
  if (!translator->loadQt(file)) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "no Qt translation %s: Qt's texts come from lang.dat",
                   file.toLocal8Bit().constData());
  }
  QCoreApplication::installTranslator(translator);
  g_installed = translator;
  return true;
}

void QtTextsFollowLanguage(const QString& code) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  // Installing a translator sends every widget a language-change event:
  // only the GUI thread may do that.
  if (QThread::currentThread() == app->thread()) {
    UseQtTextsOf(code);
  } else {
    // The lambda holds its own copy of code, because it runs after this call may have returned.
    QMetaObject::invokeMethod(app, [code] { UseQtTextsOf(code); }, Qt::QueuedConnection);
  }
}
