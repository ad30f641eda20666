// Device identity and what a drive reads and writes.
#pragma once
#include <cstdint>

namespace orv {

// Keeps the distinct values of the array in descending order; returns their number.
uint32_t SortSpeedsDescending(uint32_t* speeds, uint32_t count);

}  // namespace orv
