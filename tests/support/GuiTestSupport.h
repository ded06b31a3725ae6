#pragma once
// Helpers for the settings-store tests that need Qt widgets: one application
// object for the whole test program, and a closer that answers the modal
// message boxes the code under test shows (recording what they said).

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>

#include "Gui/DialogKit/FieldWheel.h"

namespace tessaly::test {

inline QApplication* ensureApplication() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  // Widget tests draw offscreen, as ctest runs them, also when the program
  // is started by hand; a test that needs an X server starts one and names
  // the platform for its own child.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt keeps widget state under the user's configuration folder (the file
  // dialog's last folder and history, written at every close). A folder of
  // the program's own keeps parallel tests from sharing it and a test from
  // opening where an earlier one left off.
  static QTemporaryDir configHome;
  if (configHome.isValid()) setenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit().constData(), 1);
  static int argc = 1;
  static char name[] = "test_gui";
  static char* argv[] = {name, nullptr};
  auto* app = new QApplication(argc, argv);  // lives until the program ends
  // Every window under test has what start-up gives the service's windows.
  InstallFieldWheelRule(*app);
  return app;
}

// Deletes the top-level windows of the given classes. Deleting one may take
// another with it (a box it owns): each is looked at only while it exists.
template <typename... Windows>
void deleteTopLevelWindows() {
  QList<QPointer<QWidget>> windows;
  for (QWidget* w : QApplication::topLevelWidgets()) windows.append(w);
  for (const QPointer<QWidget>& w : windows)
    if (!w.isNull() && ((qobject_cast<Windows*>(w.data()) != nullptr) || ...)) delete w.data();
}

// While it exists, closes every modal widget shortly after it appears.
class ModalCloser : public QObject {
 public:
  ModalCloser() {
    ensureApplication();
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr) return;
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        titles << box->windowTitle();
        texts << box->text();
      } else {
        titles << modal->windowTitle();
        texts << QString();
      }
      if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->done(0);
      } else {
        modal->close();
      }
    });
    timer_.start();
  }
  int count() const { return titles.size(); }

  QStringList titles;
  QStringList texts;

 private:
  QTimer timer_;
};

}  // namespace tessaly::test
