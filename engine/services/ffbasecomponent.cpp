#include "engine/services/ffbasecomponent.h"

#include <mutex>

namespace {

std::mutex g_presenterMutex;
TAboutPresenter g_aboutPresenter;

}  // namespace

int SeekFlagsToAVFlags(TSeekFlags flags) {
  static constexpr int kAVFlag[] = {1, 2, 4, 8};  // AVSEEK_FLAG_BACKWARD, _BYTE, _ANY, _FRAME
  int result = 0;
  for (TSeekFlag f : {sfBackward, sfByte, sfAny, sfFrame})
    if (flags.Contains(f)) result |= kAVFlag[f];
  return result;
}

TFFBaseComponent::TFFBaseComponent() : version_("4.1c") {}
TFFBaseComponent::~TFFBaseComponent() = default;

void TFFBaseComponent::ShowAbout() const {
  TAboutPresenter presenter;
  {
    std::lock_guard lock(g_presenterMutex);
    presenter = g_aboutPresenter;
  }
  if (presenter) presenter(ComponentName(), version_);
}

void SetAboutPresenter(TAboutPresenter presenter) {
  std::lock_guard lock(g_presenterMutex);
  g_aboutPresenter = std::move(presenter);
}
