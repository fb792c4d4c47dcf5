// vq_make_test_media <folder>: makes every standard test clip in the folder
// (the test_media fixture runs it once before the tests).
#include <cstdio>
#include <string>

#include "engine/binding/ffload.h"
#include "engine/binding/startup.h"
#include "tests/support/testmedia.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  Startup();
  int result = 0;
  std::string error;
  if (!FFLoader().Load(TLibraries::All())) {
    std::fprintf(stderr, "vq_make_test_media: loading the media libraries failed: %s\n",
                 FFLoader().LastErrMsg().c_str());
    result = 1;
  } else if (!MakeAllTestMedia(argv[1], error)) {
    std::fprintf(stderr, "vq_make_test_media: %s\n", error.c_str());
    result = 1;
  }
  Shutdown();
  return result;
}
