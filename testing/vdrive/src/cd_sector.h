// Raw CD sector contents: sync, header, EDC and ECC.
#pragma once

#include <cstdint>

namespace vdrive {

extern const uint8_t kCdSync[12];
uint32_t CdEdc(const uint8_t* data, uint32_t size);
// P and Q parity of a 2352-byte sector whose header..EDC are filled.
void CdEcc(uint8_t* sector);
// A Mode 1 sector: sync, header (LBA + 150 in BCD, mode 1), user data, EDC, ECC.
void MakeMode1Sector(int32_t lba, const uint8_t* user, uint8_t* out);
// Mode 2 Form 1 (XA): subheader twice, user data, EDC, ECC.
void MakeMode2Form1Sector(int32_t lba, const uint8_t* subheader4, const uint8_t* user, uint8_t* out);
void MakeMode2Sector(int32_t lba, const uint8_t* user2336, uint8_t* out);

}  // namespace vdrive
