// Joins two filters of a library graph through a filter chain given as text,
// the way the converter's and the player's graphs both do.
#pragma once

#include <string>

#include "engine/binding/ffapi.h"

// Links from's output to to's input through the chain (the library's filter
// text); an empty chain links them directly. 0 or a library error code.
int LinkThroughChain(AVFilterGraph* graph, AVFilterContext* from, AVFilterContext* to, const std::string& chain);
