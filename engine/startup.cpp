#include "engine/startup.h"

#include "engine/ffload.h"
#include "engine/fflog.h"
#include "engine/mainthread.h"

void Startup() {
  SetMainThread();
  FFLoader();
}

void Shutdown() {
  FFLoader().ForgetAll();
  DestroyFFLogger();
}
