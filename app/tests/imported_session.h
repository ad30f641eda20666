// An appendable disc whose earlier session the engine wrote, shown at its drive's letter as
// Windows mounts it: the ground for imports into the data disc's tree and list.
#pragma once
#include "controller_rig.h"

#include "mountsim/mount.h"
#include "orvantix.h"
#include "vdrive/discs.h"

#include <memory>
#include <string>
#include <vector>

// The session: top-level folders "Docs" (readme.txt, one.pdf, two.pdf, and "Deep" with leaf.bin)
// and "Music" (track.bin), and at the top level notes.txt, a.pdf and b.pdf, labelled "SESSION1".
// Its engine-made image is the closed first session of an appendable DVD+R; false (with a
// failure) when any step fails.
inline bool MakeImportedSession(vdrive::Disc& disc)
{
    const std::wstring src = FreshFolder(L"imported_session");
    for (const wchar_t* dir : {L"\\Docs", L"\\Docs\\Deep", L"\\Music"})
        if (!::CreateDirectoryW((src + dir).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
            ADD_FAILURE() << "folder";
            return false;
        }
    const std::vector<std::pair<const wchar_t*, size_t>> files = {
        {L"\\Docs\\readme.txt", 300}, {L"\\Docs\\one.pdf", 2000}, {L"\\Docs\\two.pdf", 3000}, {L"\\Docs\\Deep\\leaf.bin", 1},
        {L"\\Music\\track.bin", 5000}, {L"\\notes.txt", 10},       {L"\\a.pdf", 700},          {L"\\b.pdf", 900}};
    uint32_t seed = 1;
    for (const auto& f : files)
        if (!WriteBytes(src + f.first, Content(f.second, seed++))) {
            ADD_FAILURE() << "file";
            return false;
        }
    HDATADISK disk = MST_CreateDatadisk();
    if (!disk || disk == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "no data disc";
        return false;
    }
    bool ok = MST_SetFileSystem(disk, ORV_FS_ISO9660_JOLIET) == ORV_OK && MST_SetVolumeLabel(disk, L"SESSION1") == ORV_OK;
    for (const wchar_t* folder : {L"Docs", L"Music"}) {
        const HDATADISKFILE h = ok ? MST_AddDatadiskFile(disk, (src + L"\\" + folder).c_str(), folder) : nullptr;
        ok = h && h != INVALID_HANDLE_VALUE;
    }
    for (const wchar_t* file : {L"notes.txt", L"a.pdf", L"b.pdf"}) {
        const HDATADISKFILE h = ok ? MST_AddDatadiskFile(disk, (src + L"\\" + file).c_str(), L"") : nullptr;
        ok = h && h != INVALID_HANDLE_VALUE;
    }
    const std::wstring image = src + L".iso";
    ok = ok && MST_CreateISOImage(image.c_str(), disk, nullptr, TRUE) == ORV_OK;
    MST_DestroyDatadisk(disk);
    const std::vector<uint8_t> bytes = ok ? ReadBytes(image) : std::vector<uint8_t>();
    if (bytes.empty()) {
        ADD_FAILURE() << "no image";
        return false;
    }
    disc = vdrive::DvdDisc::PlusR().Track(static_cast<uint32_t>((bytes.size() + 2047) / 2048)).CloseSession().Open();
    if (!vdrive::LoadImage(disc, image)) {
        ADD_FAILURE() << "image not loaded";
        return false;
    }
    return true;
}

// The drive's letter showing what it holds, without broadcasts (the tests import by themselves).
inline std::unique_ptr<mountsim::Letter> FollowAtLetter(char letter, std::shared_ptr<vdrive::VirtualDrive> drive)
{
    std::wstring error;
    std::unique_ptr<mountsim::Letter> mounted = mountsim::Letter::Bind(static_cast<wchar_t>(letter), drive, &error);
    if (!mounted) {
        ADD_FAILURE() << "no letter: " << std::string(error.begin(), error.end());
        return nullptr;
    }
    mounted->SetMode(mountsim::MountMode::None);
    return mounted;
}

// Puts the disc in and waits until its letter shows it.
inline bool InsertMounted(mountsim::Letter& letter, vdrive::VirtualDrive& drive, const vdrive::Disc& disc)
{
    drive.Insert(disc);
    if (!letter.WaitIdle() || !letter.LastError().empty()) {
        ADD_FAILURE() << "not mounted: " << letter.LastError();
        return false;
    }
    return true;
}
