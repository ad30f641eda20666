// Checksums of the file-system builders and readers and of CD-Text.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crc16_ccitt.h"  // Crc16Ccitt, shared with the filter driver

namespace orv {

uint8_t UdfTagChecksum(const uint8_t tag[16]);
uint16_t UdfEaHeaderChecksum(const uint8_t header[48]);
uint32_t Crc32(const void* data, size_t length);

}  // namespace orv
