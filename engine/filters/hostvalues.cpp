#include "engine/filters/hostvalues.h"

#include <map>
#include <mutex>

namespace {

struct THostValues {
  std::mutex mutex;
  std::map<int, std::atomic<int>*> values;
};

THostValues& HostValues() {
  static THostValues registry;
  return registry;
}

}  // namespace

bool RegisterFilterHostValue(int id, std::atomic<int>* value) {
  if (id == 0 || !value) return false;
  THostValues& registry = HostValues();
  std::lock_guard lock(registry.mutex);
  return registry.values.emplace(id, value).second;
}

void UnregisterFilterHostValue(int id) {
  THostValues& registry = HostValues();
  std::lock_guard lock(registry.mutex);
  registry.values.erase(id);
}

std::atomic<int>* FindFilterHostValue(int id) {
  THostValues& registry = HostValues();
  std::lock_guard lock(registry.mutex);
  const auto it = registry.values.find(id);
  return it == registry.values.end() ? nullptr : it->second;
}
