// Erasing rewritable discs: BLANK with the drive's progress, or a DVD+RW format with zero blocks.
#pragma once
#include <windows.h>

#include <cstdint>

#include "orvantix.h"

namespace orv {

struct ProgressObject;
class JobContext;

// The blanking progress word from a device-busy event: elapsed / (elapsed + remaining), in
// 1/65536, never FFFFh ("no indication") and 0 when nothing is known.
uint16_t BusyEventProgress(uint64_t elapsedTenths, uint32_t remainingTenths);
// Writes the drive's current write parameters back (some drives blank only after that).
unsigned long SelectCurrentWriteParameters(HDRIVE drive);
uint32_t BlankMedia(HDRIVE drive, ProgressObject* progress, BOOL quick);
uint32_t EraseWorker(HDRIVE drive, JobContext& job);
uint32_t FormatDvdPlusRwMedia(HDRIVE drive, ProgressObject* progress, BOOL quick);
unsigned long FormatDvdPlusRw(HDRIVE drive, uint32_t blocks);

}  // namespace orv
