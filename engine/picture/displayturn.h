// How a stream's display matrix asks its pictures to be shown: phones store
// portrait video as landscape pictures plus a rotation that players honour,
// and front cameras add a mirror. Only turns by whole quarters count; any
// other matrix is left as stored.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

struct TDisplayTurn {
  int clockwise = 0;      // 0, 90, 180 or 270 degrees, after the mirror
  bool mirrored = false;  // left and right swapped before the turn

  bool Any() const { return clockwise != 0 || mirrored; }
  // The shown picture's width is the stored height.
  bool SwapsSize() const { return clockwise == 90 || clockwise == 270; }
};

// The turn a display matrix (nine values, 16.16 and 2.30 fixed point) asks
// for; none when it is singular or not a multiple of 90 degrees.
TDisplayTurn DisplayTurnOfMatrix(const int32_t matrix[9]);
// The turn of the stream's display matrix side data; none without one.
TDisplayTurn DisplayTurnOf(const AVStream* st);

// One of the library's filters, by name and arguments.
struct TFilterStep {
  const char* filter;
  const char* args;
};
// The filters that show a stored picture upright: the mirror, then the turn.
std::vector<TFilterStep> UprightFilters(const TDisplayTurn& turn);
