#include "Gui/QtTexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QThread>
#include <QTranslator>

#include "Base/DebugLog.h"

namespace {

struct LanguageLocale {
  const char* code;
  const char* locale;
};

const LanguageLocale kLocales[] = {
    {"CHS", "zh_CN"}, {"CHT", "zh_TW"}, {"BOL", "pl"}, {"HUN", "hu"}, {"TAI", "th"}, {"ITA", "it"},
    {"KOR", "ko"},    {"RUS", "ru"},    {"DUT", "nl"}, {"GER", "de"}, {"SPA", "es"}, {"FRE", "fr"},
};

// The one Qt translator installed now; owned by the application object.
QPointer<QTranslator> g_installed;

}  // namespace

QString QtLocaleOfLanguage(const QString& code) {
  for (const LanguageLocale& row : kLocales) {
    if (code == QLatin1String(row.code)) return QString::fromLatin1(row.locale);
  }
  return QString();
}

QString QtTranslationsFolder() { return QLibraryInfo::location(QLibraryInfo::TranslationsPath); }

bool UseQtTextsOf(const QString& code, const QString& folder) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  if (!g_installed.isNull()) {
    QCoreApplication::removeTranslator(g_installed);
    delete g_installed.data();
  }
  const QString locale = QtLocaleOfLanguage(code);
  if (locale.isEmpty()) return false;
  const QString file = folder + "/qtbase_" + locale + ".qm";
  auto* translator = new QTranslator(app);
  if (!translator->load(file)) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "no Qt translation %s: Qt's texts stay English",
                   file.toLocal8Bit().constData());
    delete translator;
    return false;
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
    QMetaObject::invokeMethod(app, [code] { UseQtTextsOf(code); }, Qt::QueuedConnection);
  }
}
