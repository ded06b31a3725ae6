#pragma once
// Where the service's windows stand on the desktop. A window opens centred on
// the desktop. Afterwards, whenever the screens change (another resolution, a
// head removed, the primary moved), every window that the window manager
// frames is kept inside the screens as they are now: one whose frame, title
// bar included, lies inside them stays where it is; any other is moved into
// the screen that holds most of it (none: the nearest) and shrunk only where
// it is larger than that screen's free area, never below its minimum size. A
// window that cannot shrink enough starts at that area's left or top edge, so
// that its title bar and its first buttons stay within reach.
//
// Frameless windows place themselves: the full-screen pages follow the
// screens on their own, and a tip or a notice is placed whenever it shows.

#include <QRect>
#include <QSize>
#include <vector>

class QApplication;
class QObject;
class QWidget;

// Centres the window on the desktop; a window larger than the desktop starts
// at its left or top edge.
void CentreOnDesktop(QWidget* window);

// The frame `frame` kept inside `area`: unchanged when it lies inside;
// otherwise moved in and, where it is larger than the area, shrunk to the
// area but not below `least` (the frame of the window at its minimum size);
// a side that stays larger starts at the area's edge.
QRect FitFrameInto(const QRect& frame, const QSize& least, const QRect& area);

// The index in `areas` of the area that holds most of `frame`, or, when none
// holds any of it, of the one nearest to its centre; -1 without areas.
int AreaOf(const QRect& frame, const std::vector<QRect>& areas);

// Keeps the window's frame inside the desktop whose screens have the free
// areas `areas` (FitFrameInto on the area AreaOf gives); a frame inside the
// desktop already stays.
void KeepInsideDesktop(QWidget* window, const std::vector<QRect>& areas);

// Installs, once, what keeps every shown, framed window of the application
// (neither minimised nor full-screen) inside the desktop after each change of
// the screens, and returns it (the application owns it; deleting it ends the
// following). A second call changes nothing and returns the same.
QObject* InstallWindowsFollowScreens(QApplication& app);
