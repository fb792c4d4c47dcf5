// Growing the job's tables: a table and its count of used slots grow together,
// the new slots start empty, and a size beyond what a 32-bit count can address
// is refused.
#pragma once

#include <climits>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

// Makes at least newCount slots usable and sets count to newCount when that is
// more; slots from the old count up are reset to an empty element. Raises
// std::runtime_error "Array too big." for a count no 32-bit size can hold and
// "Could not alloc buffer." when memory runs out.
template <typename T>
void GrowArray(std::vector<T>& array, int& count, int newCount) {
  if (newCount >= INT_MAX / int(sizeof(T))) throw std::runtime_error("Array too big.");
  if (newCount <= count) return;
  try {
    if (array.size() < size_t(newCount)) array.resize(size_t(newCount));
  } catch (const std::bad_alloc&) {
    throw std::runtime_error("Could not alloc buffer.");
  }
  // Slots above the count may hold what an earlier, longer use left there.
  for (int i = count < 0 ? 0 : count; i < newCount; ++i) array[size_t(i)] = T{};
  count = newCount;
}

// Empties a table and its count together.
template <typename T>
void ClearArray(std::vector<T>& array, int& count) {
  array.clear();
  count = 0;
}
