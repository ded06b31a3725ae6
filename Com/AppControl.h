#pragma once
// Showing, hiding and full-screen mode of the whole application, as the
// start-up sequence and the tray-menu slots ask for them. The service lives in
// the tray with its windows hidden; a dialog or page that the menu opens needs
// the application shown and in front, and the calibration and hotkey-test
// pages need the whole screen. All four run on the GUI thread (a call from
// another thread is queued there) and report nothing.

// Hides every visible window of the application; QXAPP_Show shows those again.
void QXAPP_Hide();
// Shows the windows the application hid and brings the application to the
// front; when it is shown already, only brings it to the front.
void QXAPP_Show();
// Full-screen mode: the active window covers the whole screen, over every
// panel and dock. The pages call this while they are being built, before
// their window is shown: with no active window, the next top-level window
// shown while the mode is on is taken instead.
void QXAPP_enter_fullscreen();
// Full-screen mode for a page that has placed itself: it keeps its rectangle
// and its frameless flag (a half-screen page stays half) and is kept above
// the other windows; the active window (a dialog behind it) is not touched.
class QWidget;
void QXAPP_enter_fullscreen(QWidget* page);
// Normal mode: the window put full screen returns to its former state.
// Without a preceding enter nothing changes.
void QXAPP_exit_fullscreen();
