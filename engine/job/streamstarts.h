// Where a stream that starts later than the others of its output begins.
#pragma once

#include "engine/binding/ffapi.h"

// True when the muxer stores each stream's own start time (and with it the
// place of an encoder's priming, which a muxer without stamps plays as
// content).
bool MuxerKeepsStreamStarts(const AVOutputFormat* format);

// True when the output's file keeps each stream's own start time, so a late
// stream keeps its first time stamp; false when the stream has to be filled
// from the output's start (silence before late audio, the first picture
// repeated before late video). An output of one stream has nothing to be
// late against: it is filled, so it keeps its place in the source's time.
bool OutputKeepsStreamStarts(const AVFormatContext* oc);
