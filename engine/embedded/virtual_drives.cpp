/*
 * Turns the text of ORV_VIRTUAL_DRIVES into virtual drives with discs in them and, if asked, keeps
 * image files of those discs up to date. InstallFromEnvironment has ParseVirtualDrives check the
 * whole value before any drive is made, then maps the accepted names to drive configurations and
 * discs. If an image folder is set, a background thread looks at the drives each second and calls
 * DumpDisc once a changed disc has settled. Disc contents are read under the drive's lock, because
 * the engine uses the same drives meanwhile.
 */
#include "virtual_drives.h"

#include "vdrive/devices.h"
#include "vdrive/discs.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

namespace orv_embedded {
namespace {

// dvd-writer has no test of its own and is the fall-through. The parser rejects unknown names, but
// a kind added to DriveKinds() without a line here would quietly become a DVD writer.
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
    // Lengths are in frames, 75 to the second, so 4 seconds are 300.
    return vdrive::CdDisc::Rom().Audio(300).Audio(375).Audio(450).CdText(packs).Closed();
}

// Returns false and leaves *disc alone for a name without a branch; that includes "none", which
// the caller tests first.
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
    // For text of blanks only, b is npos and substr would throw.
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

void Say(const std::string& text)
{
    std::string line = "ORV_VIRTUAL_DRIVES: " + text + "\n";
    fputs(line.c_str(), stderr);
    fflush(stderr);
    ::OutputDebugStringA(line.c_str());
}

// What a dump of a disc depends on.
struct DiscState {
    bool present = false;
    uint16_t sessions = 0;
    uint32_t last = 0;
    bool operator==(const DiscState& o) const { return present == o.present && sessions == o.sessions && last == o.last; }
    bool operator!=(const DiscState& o) const { return !(*this == o); }
};

// Without a disc, or with the tray open, the numbers stay 0, so all such states compare equal.
DiscState StateOf(vdrive::VirtualDrive& drive)
{
    DiscState s;
    s.present = drive.HasDisc() && !drive.TrayOpen();
    std::lock_guard<std::mutex> hold(drive.lock());
    if (s.present) {
        s.sessions = drive.disc().CompleteSessions();
        s.last = drive.disc().LastReadableLba();
    }
    return s;
}

struct Watched {
    char letter;
    std::shared_ptr<vdrive::VirtualDrive> drive;
    DiscState dumped, seen;
};

struct DumpJob {
    std::wstring folder;
    std::vector<Watched> drives;
};

}  // namespace

// Writes the data blocks of the disc's complete sessions to folder\X.iso and the first block of
// its last data session to folder\X.session; a disc without data leaves an empty X.iso. The image
// appears by a rename, so a reader never sees half of it.
bool DumpDisc(vdrive::VirtualDrive& drive, char letter, const std::wstring& folder)
{
    uint32_t end = 0, lastStart = 0;
    if (drive.HasDisc() && !drive.TrayOpen()) {
        std::lock_guard<std::mutex> hold(drive.lock());
        const vdrive::Disc& d = drive.disc();
        const uint16_t complete = d.CompleteSessions();
        uint16_t lastSession = 0;
        for (const vdrive::Track& t : d.tracks) {
            if (t.invisible || !t.recorded || t.session > complete || t.mode == vdrive::TrackMode::Audio) continue;
            // One past the last block: a track at 1000 with 200 recorded blocks gives 1200. With
            // no data track end stays 0 and the image is empty.
            end = std::max(end, uint32_t(t.start) + t.recorded);
            // Only the first data track of a session sets the start; later ones in the same
            // session leave it.
            if (t.session != lastSession) {
                lastSession = t.session;
                lastStart = uint32_t(t.start);
            }
        }
    }
    const std::wstring base = folder + L"\\" + wchar_t(letter);
    const std::wstring part = base + L".iso.part";
    HANDLE file = ::CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::vector<uint8_t> chunk;
    // 512 blocks are 1 MiB. The lock is taken for each chunk and released before the file write,
    // so the drive can answer commands in between. 700 blocks go out as 512 and 188.
    const uint32_t kChunk = 512;
    bool ok = true;
    for (uint32_t lba = 0; ok && lba < end; lba += kChunk) {
        const uint32_t n = std::min(kChunk, end - lba);
        chunk.assign(size_t(n) * 2048, 0);
        {
            std::lock_guard<std::mutex> hold(drive.lock());
            for (uint32_t i = 0; i < n; ++i) drive.disc().ReadUser(lba + i, &chunk[size_t(i) * 2048], 2048);
        }
        DWORD done = 0;
        ok = ::WriteFile(file, chunk.data(), DWORD(chunk.size()), &done, nullptr) && done == chunk.size();
    }
    ::CloseHandle(file);
    // Written before the image is renamed, so a reader that sees the new image finds its .session
    // already there.
    if (ok) {
        const std::string start = std::to_string(lastStart) + "\n";
        HANDLE s = ::CreateFileW((base + L".session").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD done = 0;
        ok = s != INVALID_HANDLE_VALUE && ::WriteFile(s, start.data(), DWORD(start.size()), &done, nullptr);
        if (s != INVALID_HANDLE_VALUE) ::CloseHandle(s);
    }
    if (!ok || !::MoveFileExW(part.c_str(), (base + L".iso").c_str(), MOVEFILE_REPLACE_EXISTING)) {
        ::DeleteFileW(part.c_str());
        Say(std::string("could not dump the disc in ") + letter + ":");
        return false;
    }
    return true;
}

namespace {

// Dumps a drive's disc once its state has held still for one look: a recording in progress
// changes it between looks. Runs for the life of the process.
DWORD WINAPI WatchDiscs(void* param)
{
    DumpJob* job = static_cast<DumpJob*>(param);
    for (;;) {
        ::Sleep(1000);
        for (Watched& w : job->drives) {
            const DiscState now = StateOf(*w.drive);
            // If the state goes A, B, C, C over four looks with A dumped, B and C differ from the
            // look before and are passed over; the second C matches seen, differs from dumped, and
            // is dumped.
            if (now == w.seen && now != w.dumped) {
                DumpDisc(*w.drive, w.letter, job->folder);
                // Set even if the dump failed, so a bad folder gives one message per disc change,
                // not one per look. A change during the dump shows at the next look, as now was
                // taken before it.
                w.dumped = now;
            }
            w.seen = now;
        }
    }
}

}  // namespace

// A static inside the function is built on first use, so the list is ready even when the drives
// are installed from a global's constructor as the DLL loads.
const std::vector<std::string>& DriveKinds()
{
    static const std::vector<std::string> kinds = {"cd-rom", "cd-writer", "dvd-rom", "dvd-writer", "dvd-ram-reader",
                                                   "hd-dvd-writer"};
    return kinds;
}

// Each name but "none" needs a branch in MediaOf, or its drive would stay empty without a message.
const std::vector<std::string>& MediaKinds()
{
    static const std::vector<std::string> media = {"none", "cd-r", "cd-rw", "dvd-r", "dvd-rw", "dvd-r-dl", "dvd+r",
                                                   "dvd+r-dl", "dvd+rw", "dvd-ram", "hd-dvd-r", "hd-dvd-r-dl",
                                                   "hd-dvd-ram", "audio-cd"};
    return media;
}

// Entries collect in out and reach *drives only when the whole value is good, so a failure leaves
// the caller's list untouched. Either pointer may be null.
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
    // The <= lets a trailing ';' through for one more round: after it pos equals the size, the
    // part is empty, pos moves past the end and the loop breaks. An empty part anywhere earlier is
    // an error.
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
        // Without '=' letterText is empty and fails here. Rejecting a colon before the '=' also
        // keeps the length computed for kind from wrapping around.
        if (letterText.size() != 1 || colon == std::string::npos || colon < eq)
            return fail("\"" + part + "\" is not LETTER=kind:media");
        char letter = letterText[0];
        // Done before the duplicate check, so "d" and "D" count as the same drive.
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
    // Unset and empty both give 0 and install nothing, without a message. When the buffer is too
    // small, n is the size needed, so 1023 characters is the longest value accepted.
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
    std::vector<Watched> watched;
    for (const DriveSpec& d : drives) {
        std::shared_ptr<vdrive::VirtualDrive> drive = system->AddDrive(d.letter, ConfigOf(d.kind));
        watched.push_back(Watched{d.letter, drive, {}, {}});
        vdrive::Disc disc;
        if (d.media != "none" && MediaOf(d.media, &disc)) drive->Insert(disc);
    }
    // With ORV_VIRTUAL_DISC_IMAGES (a folder), each recorded disc is dumped there for the host
    // to copy its files behind the drive's letter.
    wchar_t folder[MAX_PATH];
    n = ::GetEnvironmentVariableW(L"ORV_VIRTUAL_DISC_IMAGES", folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    // The discs put in at start count as already dumped, so an image is written only after a disc
    // changes.
    for (Watched& w : watched) w.dumped = w.seen = StateOf(*w.drive);
    DumpJob* job = new DumpJob{folder, watched};
    // Not waited for: during a DLL load the new thread cannot start until loading finishes, and
    // waiting here would deadlock. Closing the handle leaves the thread running.
    HANDLE thread = ::CreateThread(nullptr, 0, WatchDiscs, job, 0, nullptr);
    if (thread) ::CloseHandle(thread);
}

}  // namespace orv_embedded
