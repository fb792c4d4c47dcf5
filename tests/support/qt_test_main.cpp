#include <gtest/gtest.h>

#include <QApplication>
#include <clocale>
#include <cstdlib>

#include "engine/binding/startup.h"

int main(int argc, char** argv) {
  // Test discovery runs this at build time without the test environment, and CI has no display.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Windows made by tests load and save the settings; the user's own stay untouched.
  setenv("XDG_CONFIG_HOME", VQ_TEST_CONFIG_DIR, 1);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  Startup();
  const int result = RUN_ALL_TESTS();
  Shutdown();
  return result;
}
