#include "frontend/application.h"

#include <QCoreApplication>
#include <atomic>

namespace {

std::atomic<bool> g_terminated{false};

}  // namespace

void TerminateApplication() {
  g_terminated = true;
  QCoreApplication::quit();
}

bool ApplicationTerminated() {
  return g_terminated;
}

void ResetApplicationTerminated() {
  g_terminated = false;
}
