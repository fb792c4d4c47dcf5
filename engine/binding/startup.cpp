#include "engine/binding/startup.h"

#include "engine/binding/ffload.h"
#include "engine/services/fflog.h"
#include "engine/services/mainthread.h"

void Startup() {
  SetMainThread();
  SetPostedCallErrorReporter([](const std::string& text) { FFLogger().Log(nullptr, llError, text); });
  FFLoader();
}

void Shutdown() {
  FFLoader().ForgetAll();
  DestroyFFLogger();
}
