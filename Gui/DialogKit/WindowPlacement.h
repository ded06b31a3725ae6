#pragma once
// Where the service's windows stand on the desktop: decided here, for every
// window the window manager frames, and nowhere else.
//
// Opening: a window shown for the first time opens centred on one screen,
// never across the seam of two: the screen that holds most of its shown
// parent window; without one, the screen under the pointer (where the user
// just chose the tray menu's entry); without a pointer, the primary. It is
// shrunk where it is larger than that screen's free area, never below its
// minimum size; a side that cannot shrink enough starts at the area's left or
// top edge, so that its title bar and first buttons stay within reach.
//
// Shown again after a hide: the window comes back where its frame stood when
// it was hidden, unless that place is no longer inside the screens, and then
// it is kept inside them as after a change.
//
// Afterwards, whenever the screens change (another resolution, a head added
// or removed, the primary moved, a panel that takes a screen's edge), every
// shown, framed window is kept inside the screens as they are now: one whose
// frame, title bar included, lies inside them stays where it is; any other is
// moved into the screen that holds most of it (none: the nearest) and shrunk
// as on opening. The pass runs once per burst of changes, after every other
// holder of the screens has handled them, so a window that grows or shrinks
// with the new screens (its texts name the screen's size) is judged at the
// size it ends with.
//
// Frameless windows place themselves: the full-screen pages follow the
// screens on their own, and a tip or a notice is placed whenever it shows.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>
#include <vector>

class QApplication;
class QObject;
class QWidget;

// The frame `frame` kept inside `area`: unchanged when it lies inside;
// otherwise moved in and, where it is larger than the area, shrunk to the
// area but not below `least` (the frame of the window at its minimum size);
// a side that stays larger starts at the area's edge.
QRect FitFrameInto(const QRect& frame, const QSize& least, const QRect& area);

// The index in `areas` of the area that holds most of `frame`, or, when none
// holds any of it, of the one nearest to its centre; -1 without areas.
int AreaOf(const QRect& frame, const std::vector<QRect>& areas);

// What decides the screen a window opens on.
struct OpeningAnchor {
  std::optional<QRect> parentFrame;  // the frame of its shown parent window
  std::optional<QPoint> pointer;     // where the pointer is
  int primary = 0;                   // index of the primary screen's area
};

// The index in `areas` of the screen a window opens on (see above); -1
// without areas.
int OpeningArea(const std::vector<QRect>& areas, const OpeningAnchor& anchor);

// A frame of size `frame` centred in `area`, fitted into it as FitFrameInto
// fits (`least`: the frame at the window's minimum size).
QRect OpeningFrame(const QSize& frame, const QSize& least, const QRect& area);

// Places the window as it opens on the desktop whose screens have the free
// areas `areas`, on the screen OpeningArea gives.
void PlaceOnOpening(QWidget* window, const std::vector<QRect>& areas, const OpeningAnchor& anchor);

// Keeps the window's frame inside the desktop whose screens have the free
// areas `areas` (FitFrameInto on the area AreaOf gives); a frame inside the
// desktop already stays.
void KeepInsideDesktop(QWidget* window, const std::vector<QRect>& areas);

// Installs, once, what places every framed window of the application as
// described above, and returns it (the application owns it; deleting it ends
// the placing). A second call changes nothing and returns the same.
QObject* InstallWindowsFollowScreens(QApplication& app);
