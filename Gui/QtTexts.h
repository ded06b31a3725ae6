#pragma once
// Qt's own texts (the standard buttons of message boxes and button boxes, the
// menus of text fields and the like) in the user's language: from the
// translations that Qt ships (qtbase_<locale>.qm), and where Qt has none for
// a language or a text (Qt ships no Thai), from lang.dat. The start-up
// installs them once the language is known, and a language change at run
// time replaces them. English keeps Qt's own texts.

#include <QString>

// The Qt locale name for a language code of lang.dat ("GER" -> "de"); empty
// for English and for codes without one.
QString QtLocaleOfLanguage(const QString& code);
// Where Qt's own translations are installed.
QString QtTranslationsFolder();
// The lang.dat text that stands in for Qt's text source of context where Qt
// has no translation of it; 0 for a text lang.dat does not hold.
int LangTextOfQtText(const char* context, const char* source);
// GUI thread. Replaces the installed translator with the one for the
// language: Qt's file from folder, lang.dat's texts (of g_szConfigPath) where
// that file is missing or lacks a text. False when nothing is installed
// (English, a code of no language): Qt's texts are English then.
bool UseQtTextsOf(const QString& code, const QString& folder = QtTranslationsFolder());
// Any thread: UseQtTextsOf(code) on the GUI thread, at once when called there,
// else queued to it. Nothing without an application object.
void QtTextsFollowLanguage(const QString& code);
