// Frame-hook plug-ins: libraries named by the job option "vhook" that see,
// and may change, every decoded picture. A job keeps a chain of configured
// instances; the libraries themselves are loaded once per process and stay.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#define VQ_HOOK_HOST
#include "engine/hooks/vqframehook.h"
#undef VQ_HOOK_HOST

struct TAVPicture;

// One configured instance.
struct TFrameHookEntry {
  std::unique_ptr<TFrameHookEntry> next;
  VqHookConfigureFn Configure = nullptr;
  VqHookProcessFn Process = nullptr;  // always set in a chained entry
  VqHookReleaseFn Release = nullptr;
  void* ctx = nullptr;
  // What "Configure" was given: the plug-in may keep pointers into it.
  std::vector<std::string> args;
};

// Loads args[0] (once per process), configures an instance with all of args
// and appends it to the chain. 0 on success; -2 no path or a missing entry
// point, -1 the library did not load (or no path was named), -12 no memory,
// -22 "Configure" refused. Every refusal is logged.
int FrameHookAdd(std::unique_ptr<TFrameHookEntry>& head, const std::vector<std::string>& args);
// "Process" of every instance in chain order.
void FrameHookProcess(const TFrameHookEntry* head, const TAVPicture& picture, int pixFmt, int width, int height,
                      int64_t pts);
// "Release" of every instance that has one; the chain is emptied.
void FrameHookRelease(std::unique_ptr<TFrameHookEntry>& head);
