// Values a host changes while a conversion runs, read by the equalizer
// filters for every picture. A chain names such a value by its id (a text of
// the chain can never name memory), and the filter reads and clamps it
// atomically. The host keeps the value alive while any chain that named it
// runs; removing the id only keeps later chains from naming it.
#pragma once

#include <atomic>

// False when id is 0 (which means "the filter's own value") or already taken.
bool RegisterFilterHostValue(int id, std::atomic<int>* value);
void UnregisterFilterHostValue(int id);
// nullptr when no value has that id.
std::atomic<int>* FindFilterHostValue(int id);
