// The test MCI CD-audio driver, as a test sees it. winmm loads the driver by the prefix's MCI
// "CDAudio" value (C:\orvrig\fakecda.dll); a test loads the same file and binds the drives.
#pragma once

#include <stdint.h>

extern "C" {

// One command to the drive behind a letter, sent as the CD-ROM class driver sends it. Returns
// the SCSI status (0 GOOD, 2 CHECK CONDITION with the sense key in *senseKey), or -1 when the
// request itself failed.
typedef int(__cdecl* FakeCdaCommandFn)(void* context, char letter, const uint8_t* cdb, uint8_t cdbLength,
                                       uint8_t* data, uint32_t dataLength, uint8_t* senseKey);

// Binds every letter to the command callback (nullptr: every drive answers as an empty one) and
// sets how many times faster than real time a play runs (0 keeps the position where it is).
typedef void(__cdecl* FakeCdaBindFn)(FakeCdaCommandFn command, void* context, uint32_t speed);

}  // extern "C"

#define FAKECDA_PATH L"C:\\orvrig\\fakecda.dll"
#define FAKECDA_BIND "FakeCdaBind"
