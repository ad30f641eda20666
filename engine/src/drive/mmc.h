// The MMC command builders: one per command, plus the composite queries the engine shares.
// Every builder returns the sender's result (ORV_OK, ORV_ERR_COMMAND_FAILED, ORV_ERR_FAILED)
// unless said otherwise. Where a builder takes `returned`, it receives the number of data bytes
// the drive actually sent; callers must read no further than that.
#pragma once
#include <windows.h>

#include <cstdint>

#include "drive/mmc_command.h"

namespace orv {

// Busy forms answer this instead of a result code while the drive reports 2/04/00-08.
constexpr long kMmcBusy = -1;

unsigned long MmcFormatUnit(HDRIVE drive, uint8_t* parameterList12);
unsigned long MmcInquiry(HDRIVE drive, uint8_t* data36);
long MmcReadDiscInformation(HDRIVE drive, uint8_t* data34, uint16_t* progress = nullptr);
long MmcTestUnitReady(HDRIVE drive, uint16_t* progress = nullptr);
unsigned long MmcPreventAllowMediumRemoval(HDRIVE drive, int prevent, int persistent);
unsigned long MmcReadTocPmaAtip(HDRIVE drive, int msf, int format, uint8_t trackOrSession,
                                void* data, uint16_t allocationLength, uint32_t* returned = nullptr);
unsigned long MmcReadTrackInformation(HDRIVE drive, int addressType, uint32_t number,
                                      uint8_t* data48, uint32_t* returned = nullptr);
unsigned long MmcGetConfiguration(HDRIVE drive, uint16_t startingFeature, void* data,
                                  uint16_t allocationLength, uint32_t* returned = nullptr);
// Returns the number of descriptors stored (0 when the command failed).
uint32_t MmcGetWriteSpeeds(HDRIVE drive, uint32_t* readSpeeds, uint32_t* writeSpeeds,
                           uint32_t capacity);
unsigned long MmcModeSelect10(HDRIVE drive, void* parameterList, uint16_t length);
unsigned long MmcModeSense10(HDRIVE drive, uint8_t pageCode, void* data,
                             uint16_t allocationLength, uint32_t* returned = nullptr);
unsigned long MmcSetCdSpeed(HDRIVE drive, uint16_t readSpeed, uint16_t writeSpeed);
unsigned long MmcSetStreaming(HDRIVE drive, uint8_t* descriptor28);
unsigned long MmcSendCueSheet(HDRIVE drive, const void* cueSheet, uint32_t size);
// `status` is the caller's progress status as read before the call (16 = cancel requested).
unsigned long MmcWrite10(HDRIVE drive, uint32_t lba, uint16_t blocks, const void* data,
                         uint32_t byteLength, uint32_t status);
unsigned long MmcStartStopUnit(HDRIVE drive, int loadEject, int start);
unsigned long MmcSynchronizeCache(HDRIVE drive);
unsigned long MmcCloseTrackSession(HDRIVE drive, int function0, int function1, int function2,
                                   uint16_t trackNumber);
unsigned long MmcBlank(HDRIVE drive, uint8_t blankingType);
unsigned long MmcReadCd(HDRIVE drive, uint32_t lba, void* data, uint32_t byteLength,
                        uint32_t blockSize, uint8_t sectorType, uint8_t subChannel);
// Sense forms: 0, (key << 16 | ASC << 8 | ASCQ), or -1 for a failure without sense data.
long MmcReadCdSense(HDRIVE drive, uint32_t lba, void* data, uint32_t byteLength,
                    uint32_t blockSize, uint8_t sectorType, uint8_t subChannel);
unsigned long MmcRead10(HDRIVE drive, uint32_t lba, void* data, uint32_t byteLength,
                        uint32_t blockSize);
long MmcRead10Sense(HDRIVE drive, uint32_t lba, void* data, uint32_t byteLength,
                    uint32_t blockSize);
unsigned long MmcReadFormatCapacities(HDRIVE drive, void* data, uint16_t allocationLength,
                                      uint32_t* returned = nullptr);
// The number of blocks of the last format-26h descriptor of READ FORMAT CAPACITIES (0 when
// there is none).
unsigned long LastFormat26Blocks(HDRIVE drive, uint32_t* blocks);
unsigned long MmcReserveTrack(HDRIVE drive, uint32_t blocks);
unsigned long MmcReadDiscStructure(HDRIVE drive, uint8_t format, void* data,
                                   uint16_t allocationLength, uint32_t* returned = nullptr);
unsigned long MmcSendDiscStructure(HDRIVE drive, uint8_t format, const void* data,
                                   uint16_t length);
unsigned long MmcGetEventStatus(HDRIVE drive, uint8_t classRequest, void* data,
                                uint16_t allocationLength, uint32_t* returned = nullptr);
unsigned long MmcReadCapacity(HDRIVE drive, uint8_t* data8);
unsigned long MmcSeek10(HDRIVE drive, uint32_t lba);

// Composite queries.
uint16_t MmcGetCurrentProfile(HDRIVE drive);
unsigned long MmcReadCapabilitiesPage(HDRIVE drive, uint8_t* page30);
uint16_t MmcGetBookTypeProfile(HDRIVE drive);
uint32_t MmcGetDvdPlusRDlLayerValue(HDRIVE drive, uint32_t discState);
long ReadCdRetry(HDRIVE drive, uint32_t lba, void* data, uint32_t byteLength, uint32_t blockSize,
                 uint8_t sectorType, uint8_t subChannel, int withSense, int retry);
long Read10Retry(HDRIVE drive, uint32_t lba, void* data, uint32_t byteLength, uint32_t blockSize,
                 int withSense, int retry);

}  // namespace orv
