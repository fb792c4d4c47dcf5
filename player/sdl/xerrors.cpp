#include "player/sdl/xerrors.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include "engine/services/fflog.h"

namespace vq::player {

namespace {

int LogXError(void*, void* errorEvent) {
  const auto* error = static_cast<const XErrorEvent*>(errorEvent);
  FFLogger().LogFmt(nullptr, llWarning, "X error %d (request %d.%d) on resource 0x%lx", int(error->error_code),
                    int(error->request_code), int(error->minor_code), static_cast<unsigned long>(error->resourceid));
  return 0;
}

}  // namespace

void TXErrorHandlerGuard::Install(void* sdlHandle) {
  if (installed_ || !sdlHandle) return;
  setHandler_ = reinterpret_cast<TSetHandler>(dlsym(sdlHandle, "XSetErrorHandler"));
  if (!setHandler_) return;
  previous_ = setHandler_(&LogXError);
  installed_ = true;
}

void TXErrorHandlerGuard::Restore() {
  if (!installed_) return;
  setHandler_(previous_);
  installed_ = false;
}

}  // namespace vq::player
