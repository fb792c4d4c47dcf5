#include "shellfolders/applicationhelp.h"

#include <utility>

namespace vq::shellfolders {

namespace {

TApplicationHelp& Installed() {
  static TApplicationHelp Help;
  return Help;
}

}  // namespace

void SetApplicationHelp(TApplicationHelp Help) {
  Installed() = std::move(Help);
}

const TApplicationHelp& ApplicationHelp() {
  return Installed();
}

}  // namespace vq::shellfolders
