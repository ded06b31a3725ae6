#pragma once
// The About entry of the tray menu: the shared about box g_gui_aboutMsgBox
// filled with the service's title, the driver version and, for each connected
// board, its description, firmware version and serial number (or, with no
// board connected, the text that about.dat kept from the last connection),
// shown modally. It takes part in the one-dialog rule: while
// g_gui_nWindowOpened is 1 nothing happens. GUI thread only.
//
// MainWindow::About() runs ShowAboutBox(this).

#include <QString>

class QMessageBox;
class QWidget;

// The whole About sequence: one-dialog check, title (the menu entry's text),
// text, picture, modal show, and the centring and resizing of mainWindow (may
// be null). Returns when the box has closed (at once when another tool dialog
// is open).
void ShowAboutBox(QWidget* mainWindow);

// The text for the boards connected now (registry order). Board texts are
// escaped, so that they show literally in the rich-text box.
QString AboutTextLive();
// The text kept in about.dat, or the default text when it is missing or
// empty, wrapped in the red heading.
QString AboutTextFromFile();
// Sets the box's picture and, for code 17, its title, by customer code.
void SetAboutPicture(QMessageBox* box, int code);
// The resource path of the picture for a customer code; empty when the code
// has none.
QString AboutPicturePath(int code);
