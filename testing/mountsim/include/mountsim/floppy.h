// The floppy letter A: of the test prefix. Wine reads the image behind "\\.\A:" but answers no
// geometry request, so the rig device derives the geometry from the image's size.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "datadisc/boot_image.h"

namespace mountsim {

// Geometry of an image of `bytes`: 1.2, 1.44 and 2.88 MB are those floppies; any other size
// is a fixed disk of 512-byte sectors. False for an empty image.
bool FloppyGeometryOfSize(uint64_t bytes, orv::FloppyDevice::Geometry* geometry);

// Reads "\\.\X:" through Wine. Open fails for a missing or empty image.
class WineFloppy : public orv::FloppyDevice {
public:
    ~WineFloppy() override;
    bool Open(uint32_t driveNumber) override;
    bool GetGeometry(Geometry* geometry) override;
    bool Read(uint8_t* buffer, uint32_t bytes, uint32_t* got) override;

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
    uint64_t size_ = 0;
};

// For orv::SetFloppyDeviceFactory.
std::unique_ptr<orv::FloppyDevice> MakeWineFloppy();

// Puts a copy of image in A: (T:\floppy-a.img behind "\\.\A:") and sends the arrival.
// False when the copy fails; *unanswered gets the windows that did not answer.
bool InsertFloppy(const std::wstring& image, int* unanswered = nullptr);
// Takes the image out and sends the removal. False when no image was there.
bool RemoveFloppy(int* unanswered = nullptr);

}  // namespace mountsim
