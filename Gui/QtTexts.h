#pragma once
// Qt's own texts (the standard buttons of message boxes, the menus of text
// fields and the like) in the user's language, from the translations that Qt
// ships (qtbase_<locale>.qm). The start-up installs them once the language is
// known, and a language change at run time replaces them.

#include <QString>

// The Qt locale name for a language code of lang.dat ("GER" -> "de"); empty
// for English and for codes without one.
QString QtLocaleOfLanguage(const QString& code);
// Where Qt's own translations are installed.
QString QtTranslationsFolder();
// GUI thread. Replaces the installed Qt translator with the one for the
// language from folder; false when there is none (a language without one, a
// missing or unreadable file): Qt's texts are English then.
bool UseQtTextsOf(const QString& code, const QString& folder = QtTranslationsFolder());
// Any thread: UseQtTextsOf(code) on the GUI thread, at once when called there,
// else queued to it. Nothing without an application object.
void QtTextsFollowLanguage(const QString& code);
