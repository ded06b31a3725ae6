#include <QApplication>

#include "Pub/DebugLog.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Tessaly starting");
  return 0;
}
