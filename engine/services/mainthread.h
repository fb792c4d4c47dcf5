// Running code on the main thread. A worker's call is queued and the worker
// blocks until the main thread has run it; the main thread runs queued calls
// whenever it pumps.
#pragma once

#include <functional>
#include <string>

// The host backs the dispatcher with its event loop: wake() is called (from
// any thread) when a call is queued, pump() processes the host's own events;
// with holdUserInput it leaves the user's input (clicks, keys) queued.
struct TMainThreadHost {
  std::function<void()> wake;
  std::function<void(bool holdUserInput)> pump;
};

// Records the calling thread as the main thread.
void SetMainThread();
bool IsMainThread();
void SetMainThreadHost(TMainThreadHost host);

// Runs fn at once on the main thread; from another thread queues it and waits,
// re-throwing what fn threw.
void CallInMainThread(const std::function<void()>& fn);

// Queues fn for the main thread and returns at once, even on the main thread;
// it runs in the same order as the calls queued by CallInMainThread. What fn
// throws is logged, since nobody waits for it.
void PostToMainThread(std::function<void()> fn);

// Where the text of what a posted call threw goes, since nobody waits for
// it: the engine's start hands it to the log; without a reporter it goes to
// standard error.
void SetPostedCallErrorReporter(std::function<void(const std::string&)> report);

// Runs the queued calls (main thread only; elsewhere does nothing).
void RunQueuedMainThreadCalls();

// Runs the queued calls and the host's event pump; every wait of the main
// thread for a worker calls this in its loop. A wait that a click must not
// re-enter (a handler that would start what is being stopped) holds the
// user's input back until it returns.
void ProcessMessages(bool holdUserInput = false);
