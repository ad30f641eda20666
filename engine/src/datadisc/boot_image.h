// El Torito boot images of a data disc: loaded from a file or read whole from a floppy drive.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>

namespace orv {

// What the floppy reader needs of a block device; tests put a file behind it.
class FloppyDevice {
public:
    struct Geometry {
        uint32_t cylinders = 0;      // low 32 bits
        uint32_t mediaType = 0;      // MEDIA_TYPE
        uint32_t tracksPerCylinder = 0;
        uint32_t sectorsPerTrack = 0;
        uint32_t bytesPerSector = 0;
    };
    virtual ~FloppyDevice() = default;
    // Opens "\\.\X:" for the drive number (1 = A:); false when it cannot be opened.
    virtual bool Open(uint32_t driveNumber) = 0;
    virtual bool GetGeometry(Geometry* geometry) = 0;
    // Reads up to `bytes`; false on a failed read.
    virtual bool Read(uint8_t* buffer, uint32_t bytes, uint32_t* got) = 0;
};

using FloppyDeviceFactory = std::unique_ptr<FloppyDevice> (*)();
// Null restores the Win32 device.
FloppyDeviceFactory SetFloppyDeviceFactory(FloppyDeviceFactory factory);

// Image size an emulation requires, 0 for any size.
uint32_t RequiredBootImageSize(uint8_t emulation);
// Emulation of a floppy media type; -1 when the type is not usable.
int EmulationOfMediaType(uint32_t mediaType);

}  // namespace orv
