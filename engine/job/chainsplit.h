// A "vf" chain text cut into its filters with the filter library's grammar
// ('...' quotes, \ escapes, [label] pads, ',' between filters, ';' between
// chains), so that the engine's own filters can be taken out of it: the
// library cannot run them, and their names take precedence over its own.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct TFrameStageFactory;

struct TChainItem {
  // The item's bytes in the chain text, without the separators around it;
  // library items are joined again from these, so their quoting survives.
  size_t begin = 0;
  size_t end = 0;
  // Before the first unquoted '=', trimmed, without an "@instance" suffix.
  std::string name;
  // The engine's filter of that name, or nullptr for a library filter.
  const TFrameStageFactory* stage = nullptr;
  // Engine items only: the arguments, unescaped as the library would.
  std::string args;
};

// The items of text; 0, or AVERROR(EINVAL) (logged, naming the filter) when
// an engine filter stands in a chain with pad labels or ';', or beside an
// empty item: such a graph has no single line to cut.
int SplitFilterChain(const std::string& text, std::vector<TChainItem>& items);

bool HasEngineItems(const std::vector<TChainItem>& items);

// The library's part of the chain between engine items: one text more than
// there are engine items, "" where no library filter stands.
std::vector<std::string> LibraryParts(const std::string& text, const std::vector<TChainItem>& items);
