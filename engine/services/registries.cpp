#include "engine/services/registries.h"

#include <map>
#include <mutex>

namespace {

template <typename Entry>
class TRegistry {
 public:
  bool Add(const Entry& entry) {
    if (entry.name.empty()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.emplace(entry.name, entry).second;
  }
  std::optional<Entry> Find(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(name);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> Names() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    names.reserve(entries_.size());
    for (const auto& [name, entry] : entries_) names.push_back(name);
    return names;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// Function-local statics: registration may run from other static initialisers.
TRegistry<TRegisteredProtocol>& Protocols() {
  static TRegistry<TRegisteredProtocol> registry;
  return registry;
}

TRegistry<TRegisteredFilter>& Filters() {
  static TRegistry<TRegisteredFilter> registry;
  return registry;
}

}  // namespace

bool RegisterProtocol(const TRegisteredProtocol& entry) { return Protocols().Add(entry); }
bool RegisterProtocol(const std::string& name) {
  TRegisteredProtocol entry;
  entry.name = name;
  return RegisterProtocol(entry);
}
bool RegisterFilter(const TRegisteredFilter& entry) { return Filters().Add(entry); }
bool RegisterFilter(const std::string& name) {
  TRegisteredFilter entry;
  entry.name = name;
  return RegisterFilter(entry);
}

bool IsProtocolRegistered(const std::string& name) { return Protocols().Find(name).has_value(); }
std::optional<TRegisteredProtocol> FindRegisteredProtocol(const std::string& name) { return Protocols().Find(name); }
bool IsFilterRegistered(const std::string& name) { return Filters().Find(name).has_value(); }
std::optional<TRegisteredFilter> FindRegisteredFilter(const std::string& name) { return Filters().Find(name); }

std::vector<std::string> RegisteredProtocolNames() { return Protocols().Names(); }
std::vector<std::string> RegisteredFilterNames() { return Filters().Names(); }
