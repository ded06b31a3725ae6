/*
 * Polls a condition against a steady clock, so a change of the system time does not move the
 * deadline.
 */
#include "support/Wait.h"

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <thread>

namespace tessaly::test {

bool waitUntil(const std::function<bool()>& condition, int timeoutMs, int stepMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Events first: the condition may depend on a queued delivery.
    const QCoreApplication* app = QCoreApplication::instance();
    if (app != nullptr && QThread::currentThread() == app->thread()) QCoreApplication::processEvents();
    if (condition()) return true;
    // Looked at after the condition, so even a timeout of 0 tests it once, and the last sleep is
    // followed by another test.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
  }
}

}  // namespace tessaly::test
