// The medium in a drive: its family's state, addresses and capacity, and the plain TOC.
#pragma once
#include <windows.h>

#include "orvantix.h"

namespace orv {

unsigned long GetCdMediaInformation(HDRIVE drive, _MEDIAINFORMATION* info);
unsigned long GetDvdMediaInformation(HDRIVE drive, uint16_t profile, _MEDIAINFORMATION* info);
unsigned long GetDvdRwRestrictedMediaInformation(HDRIVE drive, _MEDIAINFORMATION* info);
unsigned long GetDvdPlusRwMediaInformation(HDRIVE drive, _MEDIAINFORMATION* info);
unsigned long GetHdDvdMediaInformation(HDRIVE drive, uint16_t profile, _MEDIAINFORMATION* info);
bool IsDvdPlusRwBlank(HDRIVE drive);

// The limit of the ready wait before the medium is examined.
constexpr uint32_t kMediaReadyWaitSeconds = 180;
// Blocks of a DVD-R/-RW that a new session cannot use (lead-in and lead-out of the border).
constexpr uint32_t kDvdBorderReserve = 608;

}  // namespace orv
