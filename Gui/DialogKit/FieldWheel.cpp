#include "Gui/DialogKit/FieldWheel.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QScrollBar>
#include <QWidget>

namespace {

// Set on a field while the focus it holds is one the user gave it.
constexpr char kFocusGivenByUser[] = "tessalyFocusGivenByUser";
constexpr char kRuleName[] = "tessalyFieldWheelRule";

// The field a widget belongs to: itself, or the field whose inner edit it is
// (a spin box's or an editable combo box's line edit takes the focus for it).
QWidget* OwningField(QWidget* widget) {
  for (QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    if (IsWheelField(w)) return w;
    if (w->isWindow()) break;
  }
  return nullptr;
}

// widget is the field or lies within it, its own popup windows included.
bool WithinField(const QWidget* field, const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget())
    if (w == field) return true;
  return false;
}

bool UserGivesFocus(Qt::FocusReason reason) {
  return reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
         reason == Qt::ShortcutFocusReason;
}

// The field keeps the focus it had: its window went inactive and came back,
// or its own list or a menu was open for a while.
bool FocusOnlyPaused(Qt::FocusReason reason) {
  return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason || reason == Qt::MenuBarFocusReason;
}

bool HoldsFocusTheUserGave(const QWidget* field) {
  const QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr || (focus != field && !field->isAncestorOf(focus))) return false;
  return field->property(kFocusGivenByUser).toBool();
}

class FieldWheelRule : public QObject {
 public:
  explicit FieldWheelRule(QObject* parent) : QObject(parent) { setObjectName(kRuleName); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Polish:
        ClearWheelFocus(watched);
        break;
      case QEvent::FocusIn:
      case QEvent::FocusOut:
        NoteFocus(watched, static_cast<QFocusEvent*>(event));
        break;
      case QEvent::Wheel: {
        if (!watched->isWidgetType()) break;
        auto* widget = static_cast<QWidget*>(watched);
        if (!IsWheelField(widget) || HoldsFocusTheUserGave(widget)) break;
        // Unused here: Qt offers the turn to the parent, up to the window.
        event->ignore();
        return true;
      }
      default:
        break;
    }
    return false;
  }

 private:
  // Qt gives a combo box or spin box the focus on a wheel turn before any
  // filter sees the turn; without that, the field holds no focus it was not
  // given. Click and Tab still focus it.
  static void ClearWheelFocus(QObject* watched) {
    if (!watched->isWidgetType()) return;
    auto* widget = static_cast<QWidget*>(watched);
    if (!IsWheelField(widget)) return;
    const int wheelOnly = Qt::WheelFocus & ~Qt::StrongFocus;
    if (widget->focusPolicy() & wheelOnly) widget->setFocusPolicy(Qt::FocusPolicy(widget->focusPolicy() & ~wheelOnly));
  }

  static void NoteFocus(QObject* watched, QFocusEvent* event) {
    if (!watched->isWidgetType()) return;
    QWidget* field = OwningField(static_cast<QWidget*>(watched));
    if (field == nullptr || FocusOnlyPaused(event->reason())) return;
    if (event->gotFocus()) {
      field->setProperty(kFocusGivenByUser, UserGivesFocus(event->reason()));
      return;
    }
    // The focus went into the field's own list (a combo box's, open): it
    // comes back to the field when the list closes.
    if (WithinField(field, QApplication::focusWidget())) return;
    field->setProperty(kFocusGivenByUser, false);
  }
};

}  // namespace

bool IsWheelField(const QWidget* widget) {
  if (widget == nullptr || qobject_cast<const QScrollBar*>(widget) != nullptr) return false;
  return qobject_cast<const QComboBox*>(widget) != nullptr || qobject_cast<const QAbstractSlider*>(widget) != nullptr ||
         qobject_cast<const QAbstractSpinBox*>(widget) != nullptr;
}

void InstallFieldWheelRule(QApplication& app) {
  if (app.findChild<QObject*>(kRuleName, Qt::FindDirectChildrenOnly) != nullptr) return;
  app.installEventFilter(new FieldWheelRule(&app));
}
