#pragma once
// Which widget a turn of the mouse wheel changes, decided once for the whole
// application. A field (combo box, slider, spin box, date or time edit) takes
// the wheel only while it holds the keyboard focus the user gave it: a
// click, Tab or Shift+Tab, or a shortcut. Otherwise the wheel goes on to what
// encloses the field, so a scrolled page scrolls under a resting pointer, and
// where nothing takes it the turn is unused. A field never takes the focus
// from the wheel itself, and the focus a window gives its first widget when it
// opens, or a program's own setFocus, is not the user's choice. A scroll bar
// is not a field: it is what moves a page.
//
// The rule is one application event filter, so every window has it,
// Qt's own dialogs included, without a line of its own.

class QApplication;
class QWidget;

// Installs the rule on the application; a second call changes nothing.
void InstallFieldWheelRule(QApplication& app);

// True for the widgets the rule governs.
bool IsWheelField(const QWidget* widget);
