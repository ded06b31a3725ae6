#pragma once
// Where a window's texts lie and whether each shows whole: every visible
// label (rich text laid out as the label lays it out), push button, radio
// button, check box and closed choice box measured with its font against the
// room its widget gives it, across and down; a part out of a user's sight
// (past a parent's edge, under a sibling, past a scroll area that never
// scrolls that way); a tree entry drawn elided; two texts on one place. And a
// painting recorded: where each text item and picture lands.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTextDocument>
#include <QTextItem>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <vector>

#include "Gui/Widgets/IpLine.h"

namespace tessaly::test {

// Records where a painter puts each text item and picture (device pixels).
class RecordingEngine : public QPaintEngine {
 public:
  RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState& state) override {
    if (state.state() & QPaintEngine::DirtyTransform) transform_ = state.transform();
  }
  void drawPixmap(const QRectF& r, const QPixmap&, const QRectF&) override {
    pictures.push_back(transform_.mapRect(r).toAlignedRect());
  }
  void drawTextItem(const QPointF& p, const QTextItem& item) override {
    const QFontMetricsF metrics(item.font());
    const QRectF r(p.x(), p.y() - metrics.ascent(), item.width(), metrics.ascent() + metrics.descent());
    texts.push_back({item.text(), transform_.mapRect(r).toAlignedRect()});
  }
  void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
  void drawPath(const QPainterPath&) override {}  // outlines: neither text nor picture
  Type type() const override { return QPaintEngine::User; }

  struct Text {
    QString text;
    QRect rect;
  };
  std::vector<Text> texts;
  std::vector<QRect> pictures;

 private:
  QTransform transform_;
};

class RecordingDevice : public QPaintDevice {
 public:
  explicit RecordingDevice(QSize size) : size_(size) {}
  QPaintEngine* paintEngine() const override { return &engine; }
  mutable RecordingEngine engine;

 protected:
  int metric(PaintDeviceMetric m) const override {
    const int dpi = static_cast<int>(QGuiApplication::primaryScreen()->logicalDotsPerInch());
    switch (m) {
      case PdmWidth: return size_.width();
      case PdmHeight: return size_.height();
      case PdmWidthMM: return size_.width() * 254 / (dpi * 10);
      case PdmHeightMM: return size_.height() * 254 / (dpi * 10);
      case PdmNumColors: return 0x7fffffff;
      case PdmDepth: return 32;
      case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return dpi;
      case PdmDevicePixelRatio: return 1;
      case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
    }
    return 0;
  }

 private:
  QSize size_;
};

inline QString plainText(QString text) {
  text.remove(QRegularExpression("&(?=[^&])"));
  return text;
}

inline int widestLine(const QFontMetrics& metrics, const QString& text) {
  int widest = 0;
  for (const QString& line : text.split('\n')) widest = std::max(widest, metrics.horizontalAdvance(line));
  return widest;
}

// How high a text's ink stands: one line's glyphs, or the lines of a longer
// text (a line's blank leading and trailing room may be cut without harm).
inline int inkHeight(const QFontMetrics& metrics, const QString& text) {
  const int lines = text.count('\n') + 1;
  if (lines == 1) return metrics.tightBoundingRect(text).height();
  return (lines - 1) * metrics.lineSpacing() + metrics.height();
}

// What a widget needs for its text and the room it has, across and down, or
// false when the widget shows no text of the kinds measured here.
struct Fit {
  QString text;
  int needWide = 0, roomWide = 0;
  int needHigh = 0, roomHigh = 0;
};

inline bool measure(QWidget* widget, Fit& fit) {
  const QFontMetrics metrics(widget->font());
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    fit.text = label->text();
    if (fit.text.isEmpty()) return false;
    const int margin = label->margin();
    const QRect contents = label->contentsRect().adjusted(margin, margin, -margin, -margin);
    fit.roomHigh = label->height();
    if (label->wordWrap()) {
      fit.needHigh = label->heightForWidth(label->width());
      return true;
    }
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(fit.text));
    if (rich) {
      // Laid out as the label lays out its document: its font, no margin.
      QTextDocument document;
      document.setDefaultFont(label->font());
      document.setDocumentMargin(0);
      document.setHtml(fit.text);
      fit.needWide = static_cast<int>(std::ceil(document.idealWidth()));
      fit.needHigh = static_cast<int>(std::ceil(document.size().height()));
    } else {
      fit.needWide = widestLine(metrics, fit.text);
      fit.needHigh = inkHeight(metrics, fit.text);
    }
    fit.roomWide = contents.width() - std::max(0, label->indent());
    fit.roomHigh = contents.height();
    return true;
  }
  if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    // Every choice, as the closed box shows it in its field.
    if (combo->isEditable() || combo->count() == 0) return false;
    QStyleOptionComboBox option;
    option.initFrom(combo);
    fit.roomWide =
        combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width();
    for (int i = 0; i < combo->count(); ++i) {
      const int wide = metrics.horizontalAdvance(combo->itemText(i));
      if (wide > fit.needWide) {
        fit.needWide = wide;
        fit.text = combo->itemText(i);
      }
    }
    fit.needHigh = metrics.height();
    fit.roomHigh = combo->height();
    return true;
  }
  auto* button = qobject_cast<QAbstractButton*>(widget);
  if (button == nullptr || button->text().isEmpty()) return false;
  fit.text = plainText(button->text());
  QStyleOptionButton option;
  option.initFrom(button);
  option.text = fit.text;
  option.icon = button->icon();
  option.iconSize = button->iconSize();
  QStyle::SubElement element;
  if (qobject_cast<QRadioButton*>(button) != nullptr) {
    element = QStyle::SE_RadioButtonContents;
  } else if (qobject_cast<QCheckBox*>(button) != nullptr) {
    element = QStyle::SE_CheckBoxContents;
  } else if (qobject_cast<QPushButton*>(button) != nullptr) {
    element = QStyle::SE_PushButtonContents;
  } else {
    return false;
  }
  fit.roomWide = button->style()->subElementRect(element, &option, button).width();
  fit.needWide = widestLine(metrics, fit.text);
  if (!button->icon().isNull() && element == QStyle::SE_PushButtonContents) fit.needWide += button->iconSize().width() + 4;
  fit.needHigh = inkHeight(metrics, fit.text);
  fit.roomHigh = button->height();
  return true;
}

// Where a text widget lies: in the content of the scroll area it sits in, or
// else in its window; and the part of that frame a user can bring into view
// (a scroll area that never scrolls across shows only its viewport's width).
struct Placed {
  QWidget* widget;
  QWidget* frame;
  QRect rect;
  QString text;
  QRect bounds;
};

inline Placed place(QWidget* window, QWidget* widget, const QString& text) {
  QWidget* frame = window;
  QRect bounds(QPoint(0, 0), window->size());
  for (QWidget* p = widget->parentWidget(); p != nullptr && p != window; p = p->parentWidget()) {
    if (auto* scroll = qobject_cast<QScrollArea*>(p)) {
      frame = scroll->widget();
      bounds = QRect(QPoint(0, 0), frame->size());
      if (scroll->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff) {
        bounds.setWidth(std::min(bounds.width(), scroll->viewport()->width()));
      }
      break;
    }
  }
  return {widget, frame, QRect(widget->mapTo(frame, QPoint(0, 0)), widget->size()), text, bounds};
}

// The visible widgets of the window that show a text, where they lie.
inline std::vector<Placed> textWidgets(QWidget* window) {
  std::vector<Placed> out;
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (!widget->isVisible()) continue;
    // The address editor's separators sit in gaps of its fixed field grid.
    if (qobject_cast<ipLine*>(widget->parentWidget()) != nullptr) continue;
    Fit fit;
    if (!measure(widget, fit)) continue;
    out.push_back(place(window, widget, fit.text));
  }
  return out;
}

inline QString describe(QWidget* widget, const QString& text) {
  return QString("%1 \"%2\"").arg(widget->metaObject()->className(), text);
}

inline QString nameOf(QWidget* widget) {
  return QString("%1 %2").arg(widget->metaObject()->className(), widget->objectName()).trimmed();
}

// Why a part of the widget is out of a user's sight, or nothing when all of
// it can be seen: each parent up to the window cuts what reaches past its
// edges, and a visible sibling stacked above it (or above a parent) covers
// it. The content of a scroll area counts whole where the area scrolls; its
// viewport must then be in sight itself.
inline QString outOfSight(QWidget* window, QWidget* widget) {
  QRect r(QPoint(0, 0), widget->size());
  for (QWidget* w = widget; w != window; w = w->parentWidget()) {
    QWidget* parent = w->parentWidget();
    if (parent == nullptr) return {};
    auto* area = qobject_cast<QScrollArea*>(parent->parentWidget());
    if (area != nullptr && area->widget() == w) {
      QRect reach(QPoint(0, 0), w->size());
      if (area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff) {
        reach.setWidth(std::min(reach.width(), parent->width()));
      }
      if (area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff) {
        reach.setHeight(std::min(reach.height(), parent->height()));
      }
      if (!reach.contains(r)) return "reaches past the edge of " + nameOf(area);
      r = QRect(QPoint(0, 0), parent->size());
      continue;
    }
    r.translate(w->pos());
    if (!QRect(QPoint(0, 0), parent->size()).contains(r)) return "reaches past the edge of " + nameOf(parent);
    const QObjectList& siblings = parent->children();
    for (int i = siblings.indexOf(w) + 1; i < siblings.size(); ++i) {
      auto* above = qobject_cast<QWidget*>(siblings[i]);
      if (above == nullptr || above->isWindow() || !above->isVisible()) continue;
      if (above->geometry().intersects(r)) return "lies under " + nameOf(above);
    }
  }
  return {};
}

// The entries a tree shows elided, as a painting of it draws them.
inline QStringList elidedEntries(QTreeWidget* tree) {
  RecordingDevice device(tree->size());
  tree->render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
  QStringList out;
  for (const RecordingEngine::Text& t : device.engine.texts) {
    if (t.text.contains(QChar(0x2026))) out << QString("tree entry shown as \"%1\"").arg(t.text);
  }
  return out;
}

// The cut and overlapping texts of the window as it shows now.
inline QStringList cutsNow(QWidget* window) {
  QStringList cuts;
  const std::vector<Placed> placed = textWidgets(window);
  for (const Placed& p : placed) {
    Fit fit;
    measure(p.widget, fit);
    if (fit.needWide > fit.roomWide) {
      cuts << describe(p.widget, p.text) + QString(": needs %1 px wide, has %2").arg(fit.needWide).arg(fit.roomWide);
    } else if (fit.needHigh > fit.roomHigh) {
      cuts << describe(p.widget, p.text) + QString(": needs %1 px high, has %2").arg(fit.needHigh).arg(fit.roomHigh);
    } else if (const QString why = outOfSight(window, p.widget); !why.isEmpty()) {
      cuts << describe(p.widget, p.text) + ": " + why;
    }
  }
  // The frames of groups and lists: a group box past the window's edge hides
  // its frame and whatever its rows show there.
  for (QWidget* frame : window->findChildren<QWidget*>()) {
    if (!frame->isVisible()) continue;
    if (qobject_cast<QGroupBox*>(frame) == nullptr && qobject_cast<QAbstractItemView*>(frame) == nullptr) continue;
    const QString why = outOfSight(window, frame);
    const auto* box = qobject_cast<QGroupBox*>(frame);
    if (!why.isEmpty()) cuts << describe(frame, box != nullptr ? box->title() : frame->objectName()) + ": " + why;
  }
  for (QTreeWidget* tree : window->findChildren<QTreeWidget*>()) {
    if (tree->isVisible()) cuts << elidedEntries(tree);
  }
  // Two texts of one window never share a place: one would run under the other.
  for (size_t i = 0; i < placed.size(); ++i) {
    for (size_t j = i + 1; j < placed.size(); ++j) {
      const Placed& a = placed[i];
      const Placed& b = placed[j];
      if (a.frame != b.frame || !a.rect.intersects(b.rect)) continue;
      if (a.widget->isAncestorOf(b.widget) || b.widget->isAncestorOf(a.widget)) continue;
      cuts << describe(a.widget, a.text) + " overlaps " + describe(b.widget, b.text);
    }
  }
  return cuts;
}

}  // namespace tessaly::test
