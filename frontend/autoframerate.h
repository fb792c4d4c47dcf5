// The frame rate "Auto" stands for: the source's own, within what the output
// entry offers.
#pragma once

#include <string>

#include "engine/decoder/streaminfo.h"

class TChoiceBox;

// The rate as the options take it ("25/1", "30000/1001"): the source's rate
// as a fraction with at most 1001 below the line, never above the highest
// rate the entry's frame-rate list offers; "29.97" for a source whose rate is
// unknown or above 120 pictures a second (a time base, not a rate).
std::string AutoFrameRate(TAVRational source, const TChoiceBox* rateList);
