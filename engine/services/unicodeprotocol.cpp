#include "engine/services/unicodeprotocol.h"

#include <sys/stat.h>

#include <optional>
#include <string_view>

#include "engine/services/registries.h"

namespace {

constexpr const char* kUnicodeProtocol = "unicode";
constexpr std::string_view kFilePrefix = "file:";

bool IsExistingLocalPath(const std::string& name) {
  struct stat info;
  return ::stat(name.c_str(), &info) == 0;
}

// The library reads the text before the first ":" as a protocol name unless a
// "/" comes first, so "a:b.wav" would be looked up as protocol "a".
std::optional<std::string_view> ProtocolPart(std::string_view name) {
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos || colon > name.find('/')) return std::nullopt;
  return name.substr(0, colon);
}

}  // namespace

std::string FileNameToUTF8(const std::string& name) { return name; }

std::string UTF8ToString(const char* text) { return text ? std::string(text) : std::string(); }

std::string ResolveEngineURL(const std::string& name) {
  const std::optional<std::string_view> protocol = ProtocolPart(name);
  if (!protocol) return name;
  // Only the protocol name and its colon go: the rest may hold colons of its
  // own (a drive letter, "a:b.wav").
  if (const auto own = FindRegisteredProtocol(std::string(*protocol)))
    return own->libraryProtocol + ":" + name.substr(protocol->size() + 1);
  if (IsExistingLocalPath(name)) return std::string(kFilePrefix) + name;
  return name;
}

void RegisterUnicodeProtocol() { RegisterProtocol(TRegisteredProtocol{kUnicodeProtocol, "file"}); }
