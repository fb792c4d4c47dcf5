// Thread priorities as the product's settings name them. Linux lets a thread
// lower its own priority (a higher nice value) but not raise it without
// privileges, so the higher levels run at normal priority.
#pragma once

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The nice value the calling thread takes for the priority (0 at tpNormal and above).
int NiceValueOf(TThreadPriority priority);
// Applies the priority to the calling thread only.
void ApplyThreadPriority(TThreadPriority priority);
