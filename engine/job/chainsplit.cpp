#include "engine/job/chainsplit.h"

#include <cstring>

#include "engine/binding/ffapi.h"
#include "engine/filters/framestage.h"

namespace {

constexpr char kBlanks[] = " \n\t\r";

// One token as the library reads it up to an unescaped, unquoted character of
// term: quotes and escapes removed, blanks around it trimmed.
std::string Token(const char** cursor, const char* term) {
  char* token = ff::avutil.av_get_token(cursor, term);
  if (!token) return {};
  std::string text = token;
  ff::avutil.av_free(token);
  return text;
}

struct TRawItem {
  size_t begin;
  size_t end;
  bool labelled;
};

// The items of the text cut at the unquoted, unescaped ',' and ';' outside
// labels; whether any ';' was met.
std::vector<TRawItem> Cut(const std::string& text, bool* severalChains) {
  std::vector<TRawItem> items;
  *severalChains = false;
  TRawItem item{0, 0, false};
  bool quoted = false;
  bool inLabel = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      quoted = c != '\'';
    } else if (inLabel) {
      inLabel = c != ']';
    } else if (c == '\\') {
      ++i;
    } else if (c == '\'') {
      quoted = true;
    } else if (c == '[') {
      inLabel = item.labelled = true;
    } else if (c == ',' || c == ';') {
      *severalChains |= c == ';';
      item.end = i;
      items.push_back(item);
      item = TRawItem{i + 1, 0, false};
    }
  }
  item.end = text.size();
  items.push_back(item);
  return items;
}

void Refuse(const std::string& name, const char* reason) {
  ff::avutil.av_log(nullptr, AV_LOG_ERROR, "The engine's filter '%s' cannot be used %s\n", name.c_str(), reason);
}

}  // namespace

int SplitFilterChain(const std::string& text, std::vector<TChainItem>& items) {
  items.clear();
  bool severalChains = false;
  bool labelled = false;
  bool emptyItem = false;
  for (const TRawItem& raw : Cut(text, &severalChains)) {
    TChainItem item;
    item.begin = raw.begin;
    item.end = raw.end;
    labelled |= raw.labelled;
    const std::string part = text.substr(raw.begin, raw.end - raw.begin);
    const char* cursor = part.c_str();
    // Labels in front of the name.
    for (;;) {
      cursor += std::strspn(cursor, kBlanks);
      if (*cursor != '[') break;
      const char* close = std::strchr(cursor, ']');
      cursor = close ? close + 1 : cursor + std::strlen(cursor);
    }
    item.name = Token(&cursor, "=,;[");
    const size_t at = item.name.find('@');
    if (at != std::string::npos) item.name.erase(at);
    emptyItem |= item.name.empty();
    item.stage = FindFrameStage(item.name);
    if (item.stage && *cursor == '=') {
      ++cursor;
      item.args = Token(&cursor, "[],;");
    }
    items.push_back(std::move(item));
  }
  for (const TChainItem& item : items) {
    if (!item.stage) continue;
    if (severalChains || labelled) {
      Refuse(item.name, "in a graph with pad labels or ';': it needs a chain of one line");
      return AVERROR(EINVAL);
    }
    if (emptyItem) {
      Refuse(item.name, "beside an empty filter");
      return AVERROR(EINVAL);
    }
  }
  return 0;
}

bool HasEngineItems(const std::vector<TChainItem>& items) {
  for (const TChainItem& item : items)
    if (item.stage) return true;
  return false;
}

std::vector<std::string> LibraryParts(const std::string& text, const std::vector<TChainItem>& items) {
  std::vector<std::string> parts(1);
  bool first = true;
  for (const TChainItem& item : items) {
    if (item.stage) {
      parts.emplace_back();
      first = true;
      continue;
    }
    if (!first) parts.back() += ',';
    parts.back() += text.substr(item.begin, item.end - item.begin);
    first = false;
  }
  return parts;
}
