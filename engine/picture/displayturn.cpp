#include "engine/picture/displayturn.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "engine/binding/ffapi.h"

TDisplayTurn DisplayTurnOfMatrix(const int32_t matrix[9]) {
  TDisplayTurn turn;
  // p' = a p + c q, q' = b p + d q: a negative determinant is a mirror. The
  // mirror is taken first, as a left-right swap (the first column negated),
  // and what remains is a pure rotation.
  const double a = matrix[0], b = matrix[1], c = matrix[3], d = matrix[4];
  const double determinant = a * d - b * c;
  if (determinant == 0 || !std::isfinite(determinant)) return turn;
  int32_t rotation[9];
  for (int i = 0; i < 9; ++i) rotation[i] = matrix[i];
  if (determinant < 0) {
    turn.mirrored = true;
    // -INT32_MIN does not fit; a matrix holding it is no rotation anyway.
    if (rotation[0] == INT32_MIN || rotation[1] == INT32_MIN) return TDisplayTurn{};
    rotation[0] = -rotation[0];
    rotation[1] = -rotation[1];
  }
  // The library gives the angle counter-clockwise.
  const double counterClockwise = ff::avutil.av_display_rotation_get(rotation);
  if (!std::isfinite(counterClockwise)) return TDisplayTurn{};
  const double clockwise = -counterClockwise;
  const double quarters = std::round(clockwise / 90);
  if (std::fabs(clockwise - quarters * 90) > 0.5) return TDisplayTurn{};
  turn.clockwise = ((int(quarters) % 4 + 4) % 4) * 90;
  return turn;
}

TDisplayTurn DisplayTurnOf(const AVStream* st) {
  size_t size = 0;
  const uint8_t* data = st ? ff::avformat.av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size) : nullptr;
  if (!data || size < 9 * sizeof(int32_t)) return TDisplayTurn{};
  int32_t matrix[9];
  std::memcpy(matrix, data, sizeof matrix);
  return DisplayTurnOfMatrix(matrix);
}

namespace {

struct TTurnStep {
  int clockwise;
  TFilterStep step;
};
constexpr TTurnStep kTurnSteps[] = {
    {90, {"transpose", "dir=clock"}},
    {180, {"hflip", ""}},
    {180, {"vflip", ""}},
    {270, {"transpose", "dir=cclock"}},
};

}  // namespace

std::vector<TFilterStep> UprightFilters(const TDisplayTurn& turn) {
  std::vector<TFilterStep> steps;
  if (turn.mirrored) steps.push_back({"hflip", ""});
  for (const TTurnStep& step : kTurnSteps)
    if (step.clockwise == turn.clockwise) steps.push_back(step.step);
  return steps;
}
