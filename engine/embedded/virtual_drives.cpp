#include "virtual_drives.h"

#include "vdrive/devices.h"
#include "vdrive/discs.h"

#include <windows.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>

namespace orv_embedded {
namespace {

vdrive::DriveConfig ConfigOf(const std::string& kind)
{
    if (kind == "cd-rom") return vdrive::DriveConfig::CdRom();
    if (kind == "cd-writer") return vdrive::DriveConfig::CdRw();
    if (kind == "dvd-rom") return vdrive::DriveConfig::DvdRom();
    if (kind == "dvd-ram-reader") return vdrive::DriveConfig::DvdRamReader();
    if (kind == "hd-dvd-writer") return vdrive::DriveConfig::HdDvdWriter();
    return vdrive::DriveConfig::DvdWriter();
}

// Three short audio tracks (4, 5 and 6 seconds) with a title and performer in CD-Text.
vdrive::Disc AudioCd()
{
    std::vector<uint8_t> packs = vdrive::MakeCdTextPacks({
        {0x80, {"Virtual Album", "First Track", "Second Track", "Third Track"}},
        {0x81, {"Virtual Artist", "Virtual Artist", "Virtual Artist", "Virtual Artist"}},
    });
    return vdrive::CdDisc::Rom().Audio(300).Audio(375).Audio(450).CdText(packs).Closed();
}

bool MediaOf(const std::string& media, vdrive::Disc* disc)
{
    if (media == "cd-r") *disc = vdrive::CdDisc::R().Open();
    else if (media == "cd-rw") *disc = vdrive::CdDisc::Rw().Open();
    else if (media == "dvd-r") *disc = vdrive::DvdDisc::MinusR().Open();
    else if (media == "dvd-rw") *disc = vdrive::DvdDisc::MinusRwSequential().Open();
    else if (media == "dvd-r-dl") *disc = vdrive::DvdDisc::MinusRDl(false).Open();
    else if (media == "dvd+r") *disc = vdrive::DvdDisc::PlusR().Open();
    else if (media == "dvd+r-dl") *disc = vdrive::DvdDisc::PlusRDl().Open();
    else if (media == "dvd+rw") *disc = vdrive::DvdDisc::PlusRw().Open();
    else if (media == "dvd-ram") *disc = vdrive::DvdDisc::Ram().Open();
    else if (media == "hd-dvd-r") *disc = vdrive::DvdDisc::HdDvdR().Open();
    else if (media == "hd-dvd-r-dl") *disc = vdrive::DvdDisc::HdDvdRDl().Open();
    else if (media == "hd-dvd-ram") *disc = vdrive::DvdDisc::HdDvdRam().Open();
    else if (media == "audio-cd") *disc = AudioCd();
    else return false;
    return true;
}

std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

void Say(const std::string& text)
{
    std::string line = "ORV_VIRTUAL_DRIVES: " + text + "\n";
    fputs(line.c_str(), stderr);
    fflush(stderr);
    ::OutputDebugStringA(line.c_str());
}

}  // namespace

const std::vector<std::string>& DriveKinds()
{
    static const std::vector<std::string> kinds = {"cd-rom", "cd-writer", "dvd-rom", "dvd-writer", "dvd-ram-reader",
                                                   "hd-dvd-writer"};
    return kinds;
}

const std::vector<std::string>& MediaKinds()
{
    static const std::vector<std::string> media = {"none", "cd-r", "cd-rw", "dvd-r", "dvd-rw", "dvd-r-dl", "dvd+r",
                                                   "dvd+r-dl", "dvd+rw", "dvd-ram", "hd-dvd-r", "hd-dvd-r-dl",
                                                   "hd-dvd-ram", "audio-cd"};
    return media;
}

bool ParseVirtualDrives(const std::string& value, std::vector<DriveSpec>* drives, std::string* error)
{
    std::vector<DriveSpec> out;
    std::set<char> letters;
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (Trim(value).empty()) return fail("empty value");
    size_t pos = 0;
    while (pos <= value.size()) {
        size_t end = value.find(';', pos);
        std::string part = Trim(value.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end == std::string::npos ? value.size() + 1 : end + 1;
        if (part.empty()) {
            if (pos > value.size()) break;  // a trailing ';'
            return fail("empty drive entry");
        }
        size_t eq = part.find('='), colon = part.find(':');
        std::string letterText = eq == std::string::npos ? std::string() : Trim(part.substr(0, eq));
        if (letterText.size() != 1 || colon == std::string::npos || colon < eq)
            return fail("\"" + part + "\" is not LETTER=kind:media");
        char letter = letterText[0];
        if (letter >= 'a' && letter <= 'z') letter = (char)(letter - 'a' + 'A');
        if (letter < 'A' || letter > 'Z') return fail("\"" + letterText + "\" is not a drive letter");
        if (!letters.insert(letter).second) return fail(std::string("drive ") + letter + " given twice");
        std::string kind = Trim(part.substr(eq + 1, colon - eq - 1));
        std::string media = Trim(part.substr(colon + 1));
        bool kindOk = false, mediaOk = false;
        for (const std::string& k : DriveKinds()) kindOk = kindOk || k == kind;
        for (const std::string& m : MediaKinds()) mediaOk = mediaOk || m == media;
        if (!kindOk) return fail("unknown drive kind \"" + kind + "\"");
        if (!mediaOk) return fail("unknown media \"" + media + "\"");
        out.push_back(DriveSpec{letter, kind, media});
    }
    if (drives) *drives = out;
    return true;
}

void InstallFromEnvironment()
{
    char buf[1024];
    DWORD n = ::GetEnvironmentVariableA("ORV_VIRTUAL_DRIVES", buf, sizeof buf);
    if (n == 0) return;
    if (n >= sizeof buf) {
        Say("value too long; no virtual drives installed");
        return;
    }
    std::vector<DriveSpec> drives;
    std::string error;
    if (!ParseVirtualDrives(buf, &drives, &error)) {
        Say(error + "; no virtual drives installed");
        return;
    }
    // Lives as long as the process: the drives must outlast every handle the program holds.
    static vdrive::VirtualSystem* system = new vdrive::VirtualSystem(true, false);
    for (const DriveSpec& d : drives) {
        std::shared_ptr<vdrive::VirtualDrive> drive = system->AddDrive(d.letter, ConfigOf(d.kind));
        vdrive::Disc disc;
        if (d.media != "none" && MediaOf(d.media, &disc)) drive->Insert(disc);
    }
}

}  // namespace orv_embedded
