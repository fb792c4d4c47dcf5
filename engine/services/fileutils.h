// File-system queries of the engine.
#pragma once

#include <cstdint>

#include "engine/services/ffbasecomponent.h"

// Size in bytes of a regular file (symbolic links followed); -1 when the name
// is missing, a folder or anything else that has no file size.
int64_t GetFileSizeByName(const TPathFileName& fileName);
