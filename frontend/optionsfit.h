// Fitting a job's output options to the libraries that are installed: values
// the loaded encoders and muxers refuse are replaced by the nearest they take,
// and each change is logged. Values they take are never touched.
#pragma once

#include <string>
#include <vector>

#include "engine/encoder/encoderoptions.h"
#include "engine/encoder/librarycheck.h"

// containerKey is the catalogue's key ("MP4", "RM", ...); sourceSize "WxH" of
// the input's first video stream, or "" when there is none. Returns the notes
// it logged, one per changed field. Nothing changes while the check is not
// available (libraries not loaded).
std::vector<std::string> FitOptionsToLibraries(TOutputOptions& record, const std::string& containerKey,
                                               const std::string& sourceSize, TLibraryCheck& check);
