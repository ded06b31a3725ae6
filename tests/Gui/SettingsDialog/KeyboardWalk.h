#pragma once
// The settings window gone through from the keyboard alone: each page chosen
// in the tree with the arrow keys, every group of it, then Tab through every
// control of the page, and the first page chosen again after the second.
// What a user must see at each step is listed as a fault where it is not:
// a page chosen opens at its start across, no text in its view cut at its
// start, nothing of the window cut or overlapping; Tab reaches every control
// of the page before it leaves it; a control that takes the focus shows
// whole, the page moved as little as that needs.

#include <QApplication>
#include <QSet>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTreeWidget>
#include <functional>

#include "../ScrolledPages.h"
#include "../TextCuts.h"
#include "Gui/SettingsDialog/SetConfigDetail.h"

namespace tessaly::test {

// Presses and releases a key as a user does; returns once the window has
// handled it.
using PressKey = std::function<void(Qt::Key)>;

// Counts the key releases the application receives, installed on it for its
// life: a key typed through the window system has been handled once its
// release has come.
class KeyReleaseCount : public QObject {
 public:
  explicit KeyReleaseCount(QCoreApplication* app) : QObject(app) { app->installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyRelease) ++count;
    return false;
  }
};

inline QStringList walkSettingsByKeyboard(SetConfigDetail* window, const PressKey& press) {
  // More than the window has stops in its focus chain.
  constexpr int kMostSteps = 300;
  QStringList faults;
  auto* tree = window->findChild<QTreeWidget*>("treeWidget");
  auto* stack = window->findChild<QStackedWidget*>("stackedWidget");
  const auto area = [stack](int page) { return stack->widget(page)->findChild<QScrollArea*>(); };
  const auto focus = [] { return QApplication::focusWidget(); };
  const auto focusName = [&] { return focus() != nullptr ? nameOf(focus()) : QString("nothing"); };

  // A page just chosen or a group of it: where the page stands across.
  const auto checkChosen = [&](const QString& step) {
    QScrollArea* shown = area(stack->currentIndex());
    const QScrollBar* bar = shown->horizontalScrollBar();
    if (bar->value() != bar->minimum())
      faults << step + QString(": the page stands %1 px across from its start").arg(bar->value() - bar->minimum());
    for (const QString& cut : textsCutAtTheirStart(shown)) faults << step + ": " + cut;
  };
  const auto tabToTree = [&] {
    for (int i = 0; i < kMostSteps && focus() != tree; ++i) press(Qt::Key_Tab);
    if (focus() != tree) faults << "Tab never brought the focus to the tree; it stays on " + focusName();
    return focus() == tree;
  };
  // Chooses the page's own item with Home and Down, then every group of it.
  const auto choosePage = [&](int page) {
    QTreeWidgetItem* top = tree->topLevelItem(page);
    press(Qt::Key_Home);
    for (int i = 0; i < kMostSteps && tree->currentItem() != top; ++i) press(Qt::Key_Down);
    if (tree->currentItem() != top) {
      faults << "Down never reached " + top->text(0);
      return false;
    }
    if (stack->currentIndex() != page) faults << top->text(0) + " chosen, another page shown";
    checkChosen("Down to " + top->text(0));
    for (const QString& cut : cutsNow(window)) faults << top->text(0) + ": " + cut;
    for (int child = 0; child < top->childCount(); ++child) {
      if (top->child(child)->isHidden()) continue;
      press(Qt::Key_Down);
      checkChosen("Down to " + top->child(child)->text(0));
    }
    return true;
  };
  // Tab from the tree through the page until the focus leaves it again.
  const auto tabThroughPage = [&](int page) {
    QScrollArea* scrolled = area(page);
    const auto inPage = [&](QWidget* w) { return w != nullptr && (w == scrolled || scrolled->isAncestorOf(w)); };
    bool entered = false;
    QSet<QWidget*> reached;
    for (int i = 0; i < kMostSteps; ++i) {
      const QPoint before = scrollValues(scrolled);
      press(Qt::Key_Tab);
      QWidget* now = focus();
      if (!inPage(now)) {
        if (!entered) continue;
        for (QWidget* control : scrolled->widget()->findChildren<QWidget*>()) {
          const bool tabStop = control->isVisible() && control->isEnabled() && control->focusProxy() == nullptr &&
                               (control->focusPolicy() & Qt::TabFocus);
          if (tabStop && !reached.contains(control)) faults << "Tab went past " + nameOf(control);
        }
        return;
      }
      reached << now;
      entered = true;
      const QString step = "Tab to " + focusName();
      if (now == scrolled) {
        if (scrollValues(scrolled) != before) faults << step + ": the page moved";
        continue;
      }
      const QPoint expected = leastScrollShowing(scrolled, now, before);
      const QPoint values = scrollValues(scrolled);
      if (values != expected)
        faults << step + QString(": the page stands at (%1, %2), the least move to show it (%3, %4)")
                             .arg(values.x()).arg(values.y()).arg(expected.x()).arg(expected.y());
      const QRect inView(now->mapTo(scrolled->viewport(), QPoint(0, 0)), now->size());
      const QSize view = scrolled->viewport()->size();
      if (now->width() <= view.width() && now->height() <= view.height() &&
          !QRect(QPoint(0, 0), view).contains(inView))
        faults << step + ": not whole in the page's view";
    }
    faults << "Tab never left " + nameOf(scrolled);
  };

  QApplication::setActiveWindow(window);
  for (const int page : {0, 1, 0}) {
    if (!tabToTree() || !choosePage(page)) break;
    tabThroughPage(page);
  }
  return faults;
}

}  // namespace tessaly::test
