// The player's drawing tests run on an X server of their own: this main
// starts Xvfb (unless the tests are only listed), points Qt (xcb) and SDL
// (x11) at it, and ends it when the tests are done, failed or not.
#include <gtest/gtest.h>

#include <QApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/binding/startup.h"
#include "frontend/qtmainthreadhost.h"
#include "tests/support/xvfbserver.h"

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::strcmp(argv[i], "--gtest_list_tests") == 0;
  TXvfbServer xvfb;
  if (listing) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  } else {
    std::string error;
    if (!xvfb.Start(error)) {
      std::fprintf(stderr, "Cannot start Xvfb: %s\n", error.c_str());
      return 1;
    }
    setenv("DISPLAY", xvfb.Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  ::testing::InitGoogleTest(&argc, argv);
  int result;
  {
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    Startup();
    {
      // As in the program, a waiting main thread runs Qt's events: the
      // panel's repaints and the server's exposes reach it only through them.
      TQtMainThreadHost mainThreadHost;
      result = RUN_ALL_TESTS();
    }
    Shutdown();
  }
  return result;
}
