#pragma once
// A scroll area that holds a page of a window's controls, so that the window
// may be smaller than its page (a small screen: the window placement shrinks
// it, see WindowPlacement.h). Where such a page stands is decided here, for
// every page of the kind:
//
// - A page opens at its start across (its left edge, its right edge in a
//   right-to-left language) each time it is shown, however it was chosen: a
//   window's tree of pages by keyboard or mouse, or the program. Where it
//   stands down is its owner's (the settings window brings a group to the
//   top).
// - A control that takes the focus from the keyboard (Tab, Shift+Tab, a
//   shortcut) or from the program is shown whole together with its caption
//   (CaptionOf): of a check box or radio button what it draws (its mark,
//   its text and the focus frame), of a caption its text, however wide
//   their row makes the widgets.
//   Across, the page stands as near its start as shows both,
//   whatever the control before it asked (at its start for every control
//   that fits there); down, it moves the least that shows both. Where the
//   two together are longer than the view along a side, the control alone
//   counts there; one larger than the view shows its start. A click (the
//   control is in sight already, and a page moving under the pointer would
//   lose the click), the focus coming back with its window or from a popup
//   scroll nothing, and neither does a move of the focus while the window is
//   not active (a control disabled as the window is made).
//
// The rows of the page's groups follow the view's width (FormRows.h): a
// group whose rows side by side ask more room across than the view has
// stands each caption over its fields, so that a control and its caption
// fit the view together; a wider view puts them back side by side.
//
// The page takes no focus itself: it has nothing to show the focus on, and
// its controls scroll it.
//
// Qt's own rule kept 50 px around the control and centred one wider than the
// view, and ran also for a page not shown: a narrow page opened scrolled to
// its far side, every caption cut at its start. A rule that moved across as
// little as showed the control alone left the page where the last control
// put it: after one on the right, the captions of the left column stayed cut.

#include <QScrollArea>

class QFocusEvent;
class QLabel;

// The start of a view `viewLength` long, now at `viewStart`, moved as little
// as shows the range [start, start + length) whole; a range longer than the
// view shows its beginning, or its end with `fromEnd` (a line of a
// right-to-left language starts at its end).
int ViewStartShowing(int viewStart, int viewLength, int start, int length, bool fromEnd);

// The caption a user reads for `control`, a widget of `page`, one without a
// text of its own (a button with a text has none): the label that names it
// (or the widget it is part of) as its buddy, a caption standing
// apart from its field; else the nearest label before it on its line (left
// of it, right of it from right to left) among the labels of its group (the
// group box that holds it, or the page). Labels shown with a text only; null
// when none.
QLabel* CaptionOf(QWidget* control, QWidget* page);

class PageScrollArea : public QScrollArea {
  Q_OBJECT

 public:
  explicit PageScrollArea(QWidget* parent = nullptr);

  // Scrolls the page to show `control`, a widget of the page, whole with its
  // caption (see above); anything else is left alone.
  void showWhole(QWidget* control);
  // True while the page scrolls to show a control: an owner that follows the
  // page's scroll (the settings window's tree) leaves the page where that
  // put it.
  bool isShowingControl() const { return showingControl_; }

 protected:
  // Qt's focus chain without Qt's scroll: the control that takes the focus
  // is shown by the focus rule above.
  bool focusNextPrevChild(bool next) override;
  void showEvent(QShowEvent* event) override;
  // The rows follow the view's width.
  bool viewportEvent(QEvent* event) override;
  // The focus rule: the focus events of the page's controls.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Lays the rows of the page's groups out for the view's width.
  void fitRows();

  bool showingControl_ = false;
  int rowsFittedTo_ = -1;
};
