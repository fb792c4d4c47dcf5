// The engine's own registries of I/O protocols and video filters. Today's
// libraries take no outside protocols or filters, so the engine keeps the
// names it serves itself: the opening sites resolve registered protocol
// names, and the chain splitter picks registered filters before library ones.
// A name is entered once per process; entering it again changes nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct TRegisteredProtocol {
  std::string name;
  // The library protocol that does the actual I/O for names of this protocol.
  std::string libraryProtocol = "file";
};

struct TRegisteredFilter {
  std::string name;
  std::string description;
  // Opaque to the registry: whatever the owner of the filter needs to build
  // its frame stage. The owner keeps it alive for the rest of the process.
  const void* stage = nullptr;
};

// Both return true when the name was entered now, false when it was already there.
bool RegisterProtocol(const TRegisteredProtocol& entry);
bool RegisterProtocol(const std::string& name);
bool RegisterFilter(const TRegisteredFilter& entry);
bool RegisterFilter(const std::string& name);

// Names compare exactly (case matters).
bool IsProtocolRegistered(const std::string& name);
std::optional<TRegisteredProtocol> FindRegisteredProtocol(const std::string& name);
bool IsFilterRegistered(const std::string& name);
std::optional<TRegisteredFilter> FindRegisteredFilter(const std::string& name);

std::vector<std::string> RegisteredProtocolNames();
std::vector<std::string> RegisteredFilterNames();
