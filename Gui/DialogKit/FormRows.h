#pragma once
// The rows of a group box laid out as a form: captions (labels) and, after
// each on its line, the fields it names. Where the room across is less than
// the rows ask side by side, each caption stands over its fields; where that
// still asks too much, every field takes a line of its own too. More room
// puts them back side by side. A page's scroll area decides it for each
// group of its page whenever its view changes width (PageScrollArea.h), so
// that a caption is never cut because its row is wider than the view.
//
// The group's layout is taken over once: a grid keeps its cells, a box
// becomes a grid of one line (a row across) or one column (a column down).
// Each caption names its first field as its buddy, the caption a focused
// control is shown with (CaptionOf) whichever way the rows stand.

#include <QObject>
#include <Qt>
#include <vector>

class QGridLayout;
class QGroupBox;
class QLayoutItem;

class FormRows : public QObject {
  Q_OBJECT

 public:
  enum class Arrangement {
    SideBySide,    // as the form was laid out
    CaptionsOver,  // each caption on a line of its own over its fields
    OnePerLine,    // every caption and every field on a line of its own
  };

  // The group's rows, taken over (null for a group without a layout or with
  // one of another kind). Made once per group; later calls return it.
  static FormRows* of(QGroupBox* group);

  // Lays the rows out in the first arrangement whose least width fits
  // `width` (the room the group has across), the last one when none does,
  // and sizes the group to it: the width the form gave it while that fits,
  // else as wide as the room (or as its rows ask, when they ask more); as
  // high as its rows ask at that width, never lower than the form made it.
  void fitTo(int width);
  Arrangement arrangement() const { return arrangement_; }

 private:
  explicit FormRows(QGroupBox* group, QGridLayout* grid);

  struct Cell {
    QLayoutItem* item;
    int row, column, rowSpan, columnSpan;
    Qt::Alignment alignment;
    bool caption;
  };
  void arrange(Arrangement arrangement);

  QGroupBox* group_;
  QGridLayout* grid_;
  std::vector<Cell> cells_;  // the form's own places, in its order
  std::vector<int> rowStretch_;
  int rows_ = 0;
  int columns_ = 0;
  int formWidth_ = 0;
  int formMaximumWidth_ = 0;
  int formHeight_ = 0;
  Arrangement arrangement_ = Arrangement::SideBySide;
};
