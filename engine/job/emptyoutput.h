// Removing an output the job must not leave behind: one that stayed empty, one
// that holds no media packet, one whose run failed. Only the very file the job
// created (or truncated) when it opened the output goes, and only while it is
// a regular file: the null device, links, FIFOs and folders are never touched,
// nor a file that took the output's name since.
#pragma once

#include <string>

#include "engine/services/fileutils.h"

// The local path an output URL names ("file:" and "unicode:" forms too), or
// empty when it names no local file.
std::string LocalPathOfOutput(const std::string& url);
// True when the path was an empty regular file and is now gone.
bool DeleteIfEmptyRegularFile(const std::string& path);

// The file an output was opened as, noted right after the open.
struct TCreatedOutput {
  std::string path;        // empty: no local file
  TFileIdentity identity;  // exists only for a regular file (not a link)
};
TCreatedOutput NoteCreatedOutput(const std::string& url);
// True when the path still named the noted file and it is now gone.
bool RemoveCreatedOutput(const TCreatedOutput& created);
