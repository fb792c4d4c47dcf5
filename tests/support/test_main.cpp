#include <gtest/gtest.h>

#include "engine/binding/startup.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  Startup();
  const int result = RUN_ALL_TESTS();
  Shutdown();
  return result;
}
