#pragma once
// The desktop's screens as the boards use them: the main screen is the
// window system's primary screen, wherever the desktop lists it and wherever
// its origin lies (on X11 it is often not at (0, 0)), and at most one further
// screen, the first other one in the desktop's order, is the sub screen, with
// its own origin. Every registered board covers one pixel rectangle (ActScreenX/Y,
// ActScreenStartX/Y of its connect record); a rectangle that starts at the
// main screen's origin is on the main screen, any other origin means the sub
// screen.
//
// Written on the GUI thread (start-up, a change of the screen count, of a
// screen's geometry or of the primary screen, the calibration page) under the pipeline lock (Pub/Pipeline/PipelineState.h),
// which the device threads hold while they read the globals and rectangles.
//
// applyScreenLayout is the one owner of this geometry: whatever else holds a
// part of it (the desktop input's bounds, an open calibration or test page,
// the screen-assignment dialog) takes it from here when it changes, never
// keeping the screens as they were when it started.

#include <QObject>
#include <QRect>
#include <vector>

#include "Base/DeviceRecords.h"

// Width and height of the main screen.
extern int g_nMainScreenX;
extern int g_nMainScreenY;
// Its origin on the desktop; (0, 0) until a layout says otherwise.
extern int g_nMainStartX;
extern int g_nMainStartY;
// Size and origin of the sub screen; all 0 when there is none.
extern int g_nSubScreenX;
extern int g_nSubScreenY;
extern int g_nSubStartX;
extern int g_nSubStartY;

// Sets the screen rectangle of board comNo and arms its right-click test for
// the next stroke; nothing when the board is not registered. Takes the
// pipeline lock.
void Pub_SetScreenParm(int comNo, int width, int height, int startX, int startY);
// Reads the desktop's screens and recomputes the screen globals and every
// registered board's rectangle.
void Pub_FreshScreenInfo();
// Puts board comNo on the main screen (its size at its origin).
void Pub_SetMainScreenParm(int comNo);
// True when the rectangle of connect record c starts at the main screen's
// origin.
bool Pub_OnMainScreen(const tagConnectInfo& c);

namespace tessaly {

// What Pub_FreshScreenInfo reads of the desktop.
struct ScreenLayout {
  int primary = 0;            // index of the primary screen in `screens`, -1 none
  QRect virtualDesktop;       // the bounding rectangle of all screens
  std::vector<QRect> screens; // every screen's geometry, in the desktop's order
};

// The desktop as the running QGuiApplication sees it (empty without one).
ScreenLayout readScreenLayout();
// The bounding rectangle of every screen of the desktop, as applyScreenLayout
// last applied it (before the first, as the QGuiApplication sees it; empty
// without one): what a page over the whole desktop covers. GUI thread.
QRect currentDesktop();
// The recomputation of Pub_FreshScreenInfo for a given desktop. Every board
// stays on the screen it was on (main or sub) unless a remembered serial
// number says otherwise or its sub screen has gone; its rectangle becomes
// that screen's new one, wherever the screen's origin has moved. Before the
// boards, the desktop input is given the new desktop; after them, when the
// screens differ from before, screenGeometryChanges() tells the other holders.
void applyScreenLayout(const ScreenLayout& layout);

// Tells the holders of screen geometry that the screens have changed: emitted
// on the GUI thread, after the globals and every board's rectangle are set and
// the pipeline lock is given back, so a receiver may map points at once.
class ScreenGeometryChanges : public QObject {
  Q_OBJECT

 signals:
  void changed();
};
ScreenGeometryChanges& screenGeometryChanges();

// The one way a holder follows the screens: receiver's slot runs after every
// change for as long as the receiver lives, once per change however often
// this is called (an opening that runs twice adds no second call). A holder
// whose slot may delete what is on the call stack of the change asks for
// Qt::QueuedConnection.
template <typename Receiver>
void followScreenGeometry(Receiver* receiver, void (Receiver::*slot)(), Qt::ConnectionType type = Qt::AutoConnection) {
  QObject::connect(&screenGeometryChanges(), &ScreenGeometryChanges::changed, receiver, slot,
                   static_cast<Qt::ConnectionType>(type | Qt::UniqueConnection));
}

}  // namespace tessaly
