#include "player/sdl/hostwindow.h"

#include <map>
#include <mutex>

namespace vq::player {

namespace {

struct HostRegistry {
  std::mutex mutex;
  std::map<HWND, TPlayerHost*> hosts;
};

HostRegistry& Registry() {
  static HostRegistry registry;
  return registry;
}

}  // namespace

void RegisterPlayerHost(TPlayerHost* host) {
  HostRegistry& r = Registry();
  std::lock_guard lock(r.mutex);
  r.hosts[host->NativeId()] = host;
}

void UnregisterPlayerHost(TPlayerHost* host) {
  HostRegistry& r = Registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.hosts, [host](const auto& entry) { return entry.second == host; });
}

TPlayerHost* FindPlayerHost(HWND id) {
  if (id == 0) return nullptr;
  HostRegistry& r = Registry();
  std::lock_guard lock(r.mutex);
  const auto it = r.hosts.find(id);
  return it == r.hosts.end() ? nullptr : it->second;
}

}  // namespace vq::player
