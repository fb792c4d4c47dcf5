#include "engine/encoder/optiontext.h"

#include <algorithm>
#include <cctype>

namespace {

// Control characters and spaces count as blanks at the ends of the text.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string Trimmed(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool IsBlankLine(const std::string& line) { return std::all_of(line.begin(), line.end(), IsBlank); }

}  // namespace

std::vector<TOptionLine> ParseOptionText(const std::string& text) {
  static const std::string kLiteralBreak = "<CRLF>";
  const std::string trimmed = Trimmed(text);
  std::string normal;
  normal.reserve(trimmed.size());
  for (size_t i = 0; i < trimmed.size(); ++i) {
    const char c = trimmed[i];
    if (c == '\r') {
      normal += '\n';
      if (i + 1 < trimmed.size() && trimmed[i + 1] == '\n') ++i;
    } else if (c == '<' && trimmed.compare(i, kLiteralBreak.size(), kLiteralBreak) == 0) {
      normal += '\n';
      i += kLiteralBreak.size() - 1;
    } else {
      normal += c;
    }
  }

  std::vector<TOptionLine> lines;
  size_t start = 0;
  while (start <= normal.size()) {
    size_t stop = normal.find('\n', start);
    if (stop == std::string::npos) stop = normal.size();
    const std::string line = normal.substr(start, stop - start);
    if (!IsBlankLine(line)) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos)
        lines.push_back({line, ""});
      else
        lines.push_back({line.substr(0, eq), line.substr(eq + 1)});
    }
    start = stop + 1;
  }
  return lines;
}

std::string LowerOptionName(const std::string& name) {
  std::string lower = name;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string JoinOptionLines(const std::vector<TOptionLine>& lines) {
  std::string text;
  for (const TOptionLine& line : lines) {
    if (!text.empty()) text += '\n';
    text += line.Name + "=" + line.Value;
  }
  return text;
}
