#include "engine/services/threadpriority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <array>

int NiceValueOf(TThreadPriority priority) {
  static constexpr std::array<int, 7> kNice = {19, 10, 5, 0, 0, 0, 0};
  const int index = int(priority);
  return index >= 0 && index < int(kNice.size()) ? kNice[size_t(index)] : 0;
}

void ApplyThreadPriority(TThreadPriority priority) {
  const int nice = NiceValueOf(priority);
  // On Linux the "process" of setpriority with a thread id is that thread.
  if (nice > 0) setpriority(PRIO_PROCESS, id_t(gettid()), nice);
}
