// The application's help, as the folder-browse dialog asks for it. A program
// with help installs its own; without one, asking for help does nothing.
#pragma once

#include <QString>
#include <functional>

namespace vq::shellfolders {

struct TApplicationHelp {
  std::function<void(const QString& Keyword)> KeywordHelp;
  std::function<void(int Context)> ContextHelp;
};

// Process-wide; installing an empty one removes the help.
void SetApplicationHelp(TApplicationHelp Help);
const TApplicationHelp& ApplicationHelp();

}  // namespace vq::shellfolders
