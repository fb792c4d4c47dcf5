// Start and end of the engine in a process.
#pragma once

// Records the calling thread as the main thread, sends what a posted
// main-thread call throws to the log and creates the loader.
void Startup();
// After every worker is joined: removes the library log callback, frees the
// logger and forgets the bound libraries without closing them.
void Shutdown();
