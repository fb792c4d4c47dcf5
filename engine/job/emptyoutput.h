// Removing an output file that stayed empty (a run that failed before its
// first packet). Only a regular file of size 0 goes: the null device, links,
// FIFOs and folders are never touched, whatever their size.
#pragma once

#include <string>

// The local path an output URL names ("file:" and "unicode:" forms too), or
// empty when it names no local file.
std::string LocalPathOfOutput(const std::string& url);
// True when the path was an empty regular file and is now gone.
bool DeleteIfEmptyRegularFile(const std::string& path);
