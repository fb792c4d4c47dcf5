#include "tests/support/testmedia.h"
std::string TestMedia(const std::string& name) { return name; }
bool MakeAllTestMedia(const std::string&, std::string&) { return true; }
void LoadMediaLibrariesForTest() {}
