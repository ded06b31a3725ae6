#pragma once
// The one Qt application object of a test program whose code under test
// needs one (sockets, timers) but no widgets. A program that made its own
// application object first keeps it.

#include <QCoreApplication>

namespace tessaly::test {

inline QCoreApplication* ensureCoreApplication() {
  static int argc = 1;
  static char name[] = "test_program";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);  // lives until the program ends
  return QCoreApplication::instance();
}

}  // namespace tessaly::test
