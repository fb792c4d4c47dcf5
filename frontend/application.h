// Ending the application from anywhere, also before its event loop runs (a
// quit request made then would be lost, so main checks the flag).
#pragma once

// Marks the application as ending and asks a running event loop to quit.
void TerminateApplication();
bool ApplicationTerminated();
// For tests that provoke an ending on purpose.
void ResetApplicationTerminated();
