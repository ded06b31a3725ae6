#pragma once
// The service's windows for the tests of their places on changing screens:
// the settings window in every language of lang.dat, the about box, two tool
// dialogs and a message box, each shown; and the check that none of a
// window's controls is cut.

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegion>
#include <QScrollBar>
#include <QStringList>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Gui/AboutBox.h"
#include "Gui/Accessory/ApSettings.h"
#include "Gui/Accessory/CapSensitivity.h"
#include "Gui/SettingsDialog/SetConfigDetail.h"
#include "Settings/Localisation.h"
#include "../SettingsDialog/SettingsDialogFixture.h"
#include "support/TestLanguage.h"
#include "support/Wait.h"

namespace tessaly::test {

// The buttons and scroll bars of the window that are shown but not wholly
// on `screen` or not wholly visible inside their window. A control on a
// scrolled page is left out: scrolling shows it.
inline QStringList CutControls(QWidget* window, const QRect& screen) {
  QStringList cut;
  for (QWidget* control : window->findChildren<QWidget*>()) {
    if (!qobject_cast<QAbstractButton*>(control) && !qobject_cast<QScrollBar*>(control)) continue;
    if (!control->isVisible()) continue;
    bool scrolled = false;
    for (QWidget* p = control->parentWidget(); p != window && !scrolled; p = p->parentWidget()) {
      auto* area = qobject_cast<QAbstractScrollArea*>(p->parentWidget());
      scrolled = area != nullptr && area->viewport() == p;
    }
    if (scrolled) continue;
    const QRect global(control->mapToGlobal(QPoint(0, 0)), control->size());
    if (!screen.contains(global) || control->visibleRegion() != QRegion(control->rect())) {
      const auto* button = qobject_cast<QAbstractButton*>(control);
      cut << (button != nullptr && !button->text().isEmpty() ? button->text() : control->objectName());
    }
  }
  return cut;
}

class ServiceWindowsTest : public SettingsDialogTest {
 protected:
  void TearDown() override {
    windows_.clear();
    SettingsDialogTest::TearDown();
  }

  // Shows every window, named for the messages; the Russian settings window
  // last, so it lies on top.
  void openWindows() {
    for (const char* code : kLanguageCodes) {
      if (QString(code) == "RUS") continue;
      language_.use(code);
      add(std::string("settings window, ") + code, new SetConfigDetail(nullptr));
    }
    language_.use("RUS");
    auto* about = new QMessageBox();
    about->setWindowTitle(GetLocalStr(136));
    about->setTextFormat(Qt::RichText);
    about->setText(AboutTextFromFile());
    SetAboutPicture(about, g_nManufacture);
    add("about box", about);
    auto* accessPoint = new SetAP(nullptr);
    add("access point", accessPoint);
    add("capacitive sensitivity", new SetCapSensitivity(nullptr));
    add("message box", new QMessageBox(QMessageBox::Warning, GetLocalStr(671),
                                       GetLocalStr(801) + root_.configDir() + "/serverconfig.dat",
                                       QMessageBox::Ok));
    add("settings window, RUS", new SetConfigDetail(nullptr));
    // The access point dialog asks the box for its values as it opens; the
    // answer (here: none) enables Set again and shows a status line, which
    // may take another line and grow the window. Its size is settled once
    // the line has the height its text needs.
    auto* set = accessPoint->findChild<QPushButton*>("setBtn");
    auto* status = accessPoint->findChild<QLabel*>("labelStatus");
    EXPECT_TRUE(waitUntil([set, status] {
      QCoreApplication::processEvents();
      return set->isEnabled() && status->height() >= status->heightForWidth(status->width());
    }));
  }

  std::vector<std::pair<std::string, std::unique_ptr<QWidget>>> windows_;

 private:
  void add(const std::string& name, QWidget* window) {
    window->show();
    windows_.emplace_back(name, std::unique_ptr<QWidget>(window));
  }
};

}  // namespace tessaly::test
