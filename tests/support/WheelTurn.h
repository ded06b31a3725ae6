#pragma once
// A turn of the mouse wheel delivered as Qt delivers one from the window
// system: a spontaneous wheel event to the top-level window, which hands it
// to the widget under the point; Qt first gives the focus to a widget whose
// policy takes it from the wheel, then offers the turn to that widget and,
// while it stays unused, to each parent up to the window.

#include <QApplication>
#include <QPoint>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

namespace tessaly::test {

// One wheel notch is 120 in Qt's units; positive notches turn away from the
// user (up), negative ones toward the user (down).
constexpr int kNotch = 120;

// Turns the wheel by notches with the pointer at inWindow, a point of the
// shown top-level window. Returns the widget under that point as the turn
// began (null when the window has no platform window yet): the turn went
// there first.
inline QWidget* turnWheelAt(QWidget* window, const QPoint& inWindow, int notches) {
  QWindow* handle = window->windowHandle();
  if (handle == nullptr) return nullptr;
  QWheelEvent event(QPointF(inWindow), QPointF(window->mapToGlobal(inWindow)), QPoint(), QPoint(0, notches * kNotch),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QWidget* under = window->childAt(inWindow);
  // As QTest sends a spontaneous event: sendEvent would mark it sent by the
  // program.
  QSpontaneKeyEvent::setSpontaneous(&event);
  QApplication::instance()->notify(handle, &event);
  return under != nullptr ? under : window;
}

// The same over the centre of widget.
inline QWidget* turnWheelOver(QWidget* widget, int notches) {
  QWidget* window = widget->window();
  return turnWheelAt(window, widget->mapTo(window, widget->rect().center()), notches);
}

}  // namespace tessaly::test
