// Identification, mode pages, features, speeds.
#include "internal.h"

#include <algorithm>
#include <cstdio>

namespace vdrive {

namespace {

// Answers the commands that describe the drive (identity, mode pages, features, speeds) and builds
// the preset configurations those answers come from. A handler checks the CDB, fills c.out and in
// most cases sets c.allocation, or fails the command. CurrentProfile turns disc, tray and
// configuration into one profile number, and the feature code works from that number rather than
// from the disc's own profile. GetConfiguration asks FeatureBody whether a feature exists and what
// it holds, then FeatureCurrent whether it applies now. MODE SELECT and SET CD SPEED store values
// that MODE SENSE later reports.
std::vector<SpeedDescriptor> Speeds(std::initializer_list<uint32_t> kbs, uint32_t endLba)
{
    std::vector<SpeedDescriptor> v;
    for (uint32_t s : kbs)
        v.push_back({endLba, s, s});
    return v;
}

bool HasProfile(const DriveConfig& c, uint16_t p)
{
    return std::find(c.profiles.begin(), c.profiles.end(), p) != c.profiles.end();
}

bool HasCdProfile(const DriveConfig& c)
{
    return HasProfile(c, profile::kCdRom) || HasProfile(c, profile::kCdR) || HasProfile(c, profile::kCdRw);
}

// Goes by family, so one DVD profile of whatever kind is enough, while HasCdProfile looks for
// three named profiles.
bool HasDvdProfile(const DriveConfig& c)
{
    for (uint16_t p : c.profiles)
        if (FamilyOf(p) == Family::Dvd)
            return true;
    return false;
}

}  // namespace

DriveConfig DriveConfig::CdRom()
{
    DriveConfig c;
    c.product = "CD-ROM READER   ";
    c.profiles = {profile::kCdRom};
    c.capsRead = 0x03;
    return c;
}

DriveConfig DriveConfig::CdRw()
{
    DriveConfig c;
    c.product = "CD-RW RECORDER  ";
    c.profiles = {profile::kCdRw, profile::kCdR, profile::kCdRom};
    c.capsRead = 0x07;
    c.capsWrite = 0x07;
    c.cdTao = c.cdSao = c.cdRw = true;
    // Keep the fastest speed first: ModeSense10 takes the front entry as the ceiling for the write
    // speed it reports.
    c.writeSpeeds = Speeds({8467, 7056, 5645, 2822}, 359848);
    return c;
}

DriveConfig DriveConfig::DvdRom()
{
    DriveConfig c;
    c.product = "DVD-ROM READER  ";
    c.profiles = {profile::kDvdRom, profile::kCdRom, profile::kCdR, profile::kCdRw};
    c.capsRead = 0x3B;
    c.maxReadSpeed = c.currentReadSpeed = 22160;
    return c;
}

DriveConfig DriveConfig::DvdWriter()
{
    DriveConfig c;
    c.product = "DVD MULTI WRITER";
    c.profiles = {profile::kDvdPlusRDl, profile::kDvdPlusR, profile::kDvdPlusRw,
                  profile::kDvdMinusRDlJump, profile::kDvdMinusRDl,
                  profile::kDvdMinusRwSequential, profile::kDvdMinusRwRestricted,
                  profile::kDvdRam, profile::kDvdMinusR, profile::kDvdRom,
                  profile::kCdRw, profile::kCdR, profile::kCdRom};
    c.capsRead = 0x3F;
    // FeatureBody tests this mask too: 0x11 gates feature 0021h and 0x10 gates 002Fh, so a change
    // here also changes the feature list.
    c.capsWrite = 0x37;
    c.dvdPlusRwWrite = c.dvdPlusRWrite = c.dvdMinusRwWrite = c.dvdMinusRDlWrite = true;
    c.layerJump = true;
    c.cdTao = c.cdSao = c.cdRw = true;
    c.randomWritable = true;
    c.maxReadSpeed = c.currentReadSpeed = 22160;
    c.writeSpeeds = Speeds({22160, 16620, 11080, 5540}, 2295103);
    return c;
}

DriveConfig DriveConfig::DvdRamReader()
{
    // Starts from the full writer, so a change to DvdWriter carries over here. The DVD-RAM profile
    // stays in the list: such a disc still becomes current, but feature 0020h is no longer
    // offered.
    DriveConfig c = DvdWriter();
    c.product = "DVD WRITER NORAM";
    // 0x37 becomes 0x17, which keeps the bits that features 0021h and 002Fh depend on.
    c.capsWrite &= ~0x20;
    c.randomWritable = false;
    return c;
}

DriveConfig DriveConfig::HdDvdWriter()
{
    DriveConfig c = DvdWriter();
    c.product = "HD DVD WRITER   ";
    // Inserted at the front because feature 0000h lists the profiles in this order.
    c.profiles.insert(c.profiles.begin(), {profile::kHdDvdRDl, profile::kHdDvdRam,
                                           profile::kHdDvdR, profile::kHdDvdRom});
    c.hdDvdReadFeature = c.hdDvdWriteFeature = true;
    // Byte 5 of both features is reserved in MMC; tests set it to model drives that use it.
    c.hdDvdRead[0] = c.hdDvdRead[2] = 1;
    // Index 1 is the byte 5 mentioned above, counting the 4-byte feature header; it keeps its
    // default here.
    c.hdDvdWrite[0] = c.hdDvdWrite[2] = 1;
    return c;
}

// Returns 0 without a disc, with the tray open, or when the drive can't handle the disc's family.
// A CD-R in the CdRom preset is not in the profile list, so it falls back to the CD-ROM profile;
// an HD DVD in the DvdRom preset matches nothing and gives 0.
uint16_t VirtualDrive::CurrentProfile() const
{
    if (!hasDisc_ || trayOpen_)
        return 0;
    if (HasProfile(config_, disc_.profile))
        return disc_.profile;
    // A reader that lacks the medium's own profile reads it as the read-only kind of its family.
    if (disc_.family() == Family::Cd && HasProfile(config_, profile::kCdRom))
        return profile::kCdRom;
    if (disc_.family() == Family::Dvd && HasProfile(config_, profile::kDvdRom))
        return profile::kDvdRom;
    if (disc_.family() == Family::HdDvd && HasProfile(config_, profile::kHdDvdRom))
        return profile::kHdDvdRom;
    return 0;
}

bool VirtualDrive::ProfileCurrent(uint16_t p) const
{
    // Without the zero test, a query for profile 0 would count as current whenever no medium is
    // usable.
    return p != 0 && CurrentProfile() == p;
}

void VirtualDrive::Inquiry(Context& c)
{
    if (c.cdb[1] & 1)
        return RejectField(c, 1, "no vital product data pages");
    if (c.cdb[2])
        return RejectField(c, 2, "page code without EVPD");
    c.allocation = Get16BE(c.cdb + 3);
    std::vector<uint8_t>& o = c.out;
    // The text fields must be padded with spaces, so the fill covers a string shorter than its
    // field.
    o.assign(36, ' ');
    o[0] = 0x05;
    o[1] = 0x80;
    o[2] = 0x00;
    o[3] = 0x32;
    // Additional length counts the bytes after this one: 36 - 5 = 31. It has to change together
    // with the size above.
    o[4] = 31;
    o[5] = o[6] = o[7] = 0;
    // Copies at most n characters, so an overlong string is cut and cannot spill into the next
    // field or past byte 35.
    auto put = [&](size_t at, const std::string& s, size_t n) {
        for (size_t i = 0; i < n && i < s.size(); ++i)
            o[at + i] = uint8_t(s[i]);
    };
    put(8, config_.vendor, 8);
    put(16, config_.product, 16);
    put(32, config_.revision, 4);
}

namespace {

// Decides whether write parameters page 05h exists, for both MODE SENSE and MODE SELECT, and
// whether feature 0107h is reported.
bool DriveWrites(const DriveConfig& c)
{
    return c.capsWrite != 0 || c.dvdPlusRWrite || c.dvdPlusRwWrite || c.hdDvdWriteFeature;
}

}  // namespace

void VirtualDrive::ModeSense10(Context& c)
{
    // Page control 0 and 2 get the same bytes, 1 asks for the mask of changeable fields, and 3
    // asks for saved values, which are refused.
    const uint8_t pc = c.cdb[2] >> 6;
    const uint8_t page = c.cdb[2] & 0x3F;
    c.allocation = Get16BE(c.cdb + 7);
    if (pc == 3)
        return c.Fail(sense::kSavingNotSupported);
    if (c.cdb[3])
        return RejectField(c, 3, "subpage code");
    std::vector<uint8_t> pages;
    // Builds page 2Ah with one entry per distinct write speed, in configuration order. writeSpeeds
    // may repeat a speed with another end LBA, and the page has no room for that difference.
    auto add2A = [&] {
        std::vector<uint8_t> distinct;
        std::vector<uint32_t> seen;
        for (const SpeedDescriptor& d : config_.writeSpeeds)
            if (std::find(seen.begin(), seen.end(), d.writeSpeed) == seen.end())
                seen.push_back(d.writeSpeed);
        std::vector<uint8_t> p(32 + 4 * seen.size(), 0);
        p[0] = 0x2A;
        // The page length leaves out the code and length bytes: four speeds make 32 + 16 = 48
        // bytes, so 46 is stored.
        p[1] = uint8_t(p.size() - 2);
        // For the changeable mask the body stays zero, meaning no field can be changed;
        // ModeSelect10 accordingly rejects this page.
        if (pc != 1) {
            p[2] = config_.capsRead;
            p[3] = config_.capsWrite;
            p[4] = config_.caps4;
            p[5] = config_.caps5;
            p[6] = config_.caps6;
            p[7] = config_.caps7;
            Put16BE(&p[8], config_.maxReadSpeed);
            Put16BE(&p[10], 0x0100);
            Put16BE(&p[12], config_.bufferKb);
            Put16BE(&p[14], config_.currentReadSpeed);
            if (!seen.empty()) {
                Put16BE(&p[18], std::min<uint32_t>(seen.front(), 0xFFFF));
                // The stored speed is capped at the first listed one. After SET CD SPEED with
                // FFFFh on the DvdWriter preset, min(65535, 22160) reports 22160. The outer min
                // keeps a faster configured speed from wrapping in the 16-bit field.
                Put16BE(&p[20], std::min<uint32_t>(std::min<uint32_t>(writeSpeed_, seen.front()), 0xFFFF));
                Put16BE(&p[28], std::min<uint32_t>(std::min<uint32_t>(writeSpeed_, seen.front()), 0xFFFF));
            }
            Put16BE(&p[30], uint32_t(seen.size()));
            // Each entry takes four bytes with the speed in the last two, so the second entry's
            // speed sits at offset 32 + 4 + 2 = 38.
            for (size_t i = 0; i < seen.size(); ++i)
                Put16BE(&p[32 + 4 * i + 2], std::min<uint32_t>(seen[i], 0xFFFF));
        }
        pages.insert(pages.end(), p.begin(), p.end());
    };
    // Sends the page as ModeSelect10 last stored it. For the changeable mask the code and length
    // bytes stay and the rest is all ones, so every field is shown as changeable.
    auto add05 = [&] {
        std::vector<uint8_t> p = page05_;
        if (pc == 1)
            std::fill(p.begin() + 2, p.end(), 0xFF);
        pages.insert(pages.end(), p.begin(), p.end());
    };
    switch (page) {
    case 0x05:
        if (!DriveWrites(config_))
            return c.Fail(sense::kInvalidFieldInCdb);
        add05();
        break;
    case 0x2A: add2A(); break;
    // The request for all pages leaves 05h out on a drive that does not write, whereas asking for
    // 05h by number fails there.
    case 0x3F:
        if (DriveWrites(config_))
            add05();
        add2A();
        break;
    default: {
        char b[48];
        std::snprintf(b, sizeof b, "mode page %02Xh is not supported", page);
        return RejectField(c, 2, b);
    }
    }
    c.out.assign(8, 0);
    c.out.insert(c.out.end(), pages.begin(), pages.end());
    // The mode data length leaves out its own two bytes, so it is set after the pages are
    // appended. Page 2Ah with four speeds gives 8 + 48 = 56 bytes and a length of 54. The other
    // header bytes stay zero, which also means no block descriptors.
    Put16BE(&c.out[0], uint32_t(c.out.size() - 2));
}

// Accepts page 05h only. Each page must pass all checks, ending with CheckWritePage, before it is
// copied into page05_, where add05 in ModeSense10 reads it back.
void VirtualDrive::ModeSelect10(Context& c)
{
    if (!(c.cdb[1] & 0x10))
        return RejectField(c, 1, "MODE SELECT without PF");
    if (c.cdb[1] & 0x01)
        return c.Fail(sense::kSavingNotSupported);
    const uint32_t length = Get16BE(c.cdb + 7);
    // Must come before the data is touched. DataOutLength is 0 for a command without data-out, so
    // a nonzero length fails here before the null from DataOut could be used.
    if (length > c.DataOutLength()) {
        Violation("55h parameter list length exceeds the data sent");
        return c.Fail(sense::kParameterLengthError);
    }
    // An empty parameter list is legal and changes nothing.
    if (length == 0)
        return;
    const uint8_t* d = c.DataOut();
    // Records the host's mistake as a violation and also fails the command, so callers only have
    // to return.
    auto badParam = [&](const char* what) {
        Violation(std::string("55h: ") + what);
        c.Fail(sense::kInvalidFieldInParameters);
    };
    if (length < 8)
        return badParam("parameter list shorter than its header");
    const uint32_t bdl = Get16BE(d + 6);
    if (bdl != 0)
        return badParam("block descriptors are not accepted");
    uint32_t at = 8;
    while (at + 2 <= length) {
        const uint8_t* p = d + at;
        const uint8_t code = p[0] & 0x3F;
        const uint32_t plen = p[1];
        // Checked before the page body is read, as plen comes from the host and can be up to 255.
        if (at + 2 + plen > length)
            return badParam("page runs past the parameter list");
        if (p[0] & 0x80)
            return badParam("PS bit set in MODE SELECT");
        if (code != 0x05) {
            char b[48];
            std::snprintf(b, sizeof b, "page %02Xh cannot be changed", code);
            return badParam(b);
        }
        if (!DriveWrites(config_))
            return c.Fail(sense::kInvalidFieldInParameters);
        // Either the configured length or 32h is accepted; the copy below copes with the two being
        // different.
        if (plen != config_.page05Length && plen != 0x32)
            return badParam("page 05h length does not match");
        const uint8_t writeType = p[2] & 0x0F;
        const uint8_t blockType = p[4] & 0x0F;
        if (writeType > 4)
            return badParam("write type");
        // Types 0 to 3 and 8 to 13 pass, the same set that feature 0021h advertises for CD as mask
        // 3F0Fh. 4 to 7, 14 and 15 are refused.
        if (!((blockType <= 3) || (blockType >= 8 && blockType <= 13)))
            return badParam("data block type");
        // On a false result this handler returns without setting sense data of its own, and
        // page05_ keeps its old contents.
        if (!CheckWritePage(c, p))
            return;
        // Skips the code and length bytes, so the stored page keeps its own header. Taking the
        // smaller length stops a longer page from the host writing past the configured one;
        // page05_ must hold at least page05Length + 2 bytes.
        std::copy(p + 2, p + 2 + std::min<uint32_t>(plen, config_.page05Length), page05_.begin() + 2);
        at += 2 + plen;
    }
}

// Feature bodies (after the 4-byte descriptor header); false when the drive lacks it.
bool VirtualDrive::FeatureBody(uint16_t code, std::vector<uint8_t>& b, uint8_t& version) const
{
    b.clear();
    // Features that set no version below report 0.
    version = 0;
    const DriveConfig& k = config_;
    switch (code) {
    case 0x0000:
        for (uint16_t p : k.profiles) {
            // Two bytes of profile number, the current bit and a reserved byte. The bit follows
            // CurrentProfile, so a disc read through the fallback marks the read-only profile.
            uint8_t d[4] = {uint8_t(p >> 8), uint8_t(p), uint8_t(ProfileCurrent(p) ? 1 : 0), 0};
            b.insert(b.end(), d, d + 4);
        }
        return true;
    case 0x0001:
        b.assign(8, 0);
        Put32BE(&b[0], 2);  // ATAPI
        version = 2;
        return true;
    case 0x0003:
        b.assign(4, 0);
        b[0] = 0x29;  // tray, eject, lock
        return true;
    case 0x0010: {
        // Blocking: blocks per readable unit of the current medium (an ECC block of 16 on
        // DVD, 32 on HD DVD); 0 without a medium.
        b.assign(8, 0);
        Put32BE(&b[0], 2048);
        const Family f = FamilyOf(CurrentProfile());
        Put16BE(&b[4], CurrentProfile() == 0 ? 0 : f == Family::Dvd ? 16 : f == Family::HdDvd ? 32 : 1);
        return true;
    }
    case 0x001E:
        if (!HasCdProfile(k))
            return false;
        b.assign(4, 0);
        version = 2;
        return true;
    case 0x001F:
        // Version 2: MULTI110 in byte 4, DualR and DualRW in byte 6.
        if (!HasDvdProfile(k))
            return false;
        b.assign(4, 0);
        b[0] = 0x01;
        // Either of the two dual-layer DVD-R profiles is enough to set DualR.
        b[2] = uint8_t(HasProfile(k, profile::kDvdMinusRDl) || HasProfile(k, profile::kDvdMinusRDlJump) ? 0x01 : 0);
        version = 2;
        return true;
    case 0x0020:
        if (!k.randomWritable)
            return false;
        b.assign(12, 0);
        // The last address is filled in only while a writable random-access medium is current;
        // otherwise it stays 0.
        if (FeatureCurrent(0x0020))
            Put32BE(&b[0], disc_.LastReadableLba());
        Put32BE(&b[4], 2048);
        Put16BE(&b[8], 16);
        return true;
    case 0x0021: {
        // Version 1: the data block types the medium takes (a bit per type: CD raw 0-3 and
        // modes 8-13, DVD mode 1 only), BUF, and one link size (7 blocks on CD, 16 on DVD),
        // padded to four bytes.
        if (!(k.capsWrite & 0x11))
            return false;
        const uint16_t p = CurrentProfile();
        // With no current profile the drive's write mask decides. The empty DvdWriter preset
        // (0x37) answers for DVD with mask 0100h and link size 16; with a CD-R loaded it switches
        // to 3F0Fh and 7. The CdRw preset (0x07) answers for CD even when empty.
        const bool dvd = p ? FamilyOf(p) == Family::Dvd : (k.capsWrite & 0x10) != 0;
        b.assign(8, 0);
        Put16BE(&b[0], dvd ? 0x0100 : 0x3F0F);
        b[2] = (k.caps4 & 0x80) ? 0x01 : 0;  // BUF as page 2Ah reports it
        b[3] = 1;
        b[4] = dvd ? 16 : 7;
        version = 1;
        return true;
    }
    case 0x0023:
        if (!(k.randomWritable || k.dvdPlusRwWrite || k.dvdMinusRwWrite || k.cdRw))
            return false;
        b.assign(4, 0);
        return true;
    case 0x0026:
        // No feature-dependent data.
        if (!k.dvdMinusRwWrite)
            return false;
        // True with an empty body still yields a descriptor, a bare header with length 0; false
        // would drop the feature from the reply.
        return true;
    case 0x002A:
        if (!HasProfile(k, profile::kDvdPlusRw))
            return false;
        b.assign(4, 0);
        // The feature follows the profile list, so a drive that can only read the format still
        // reports it, with this write bit clear. 002Bh and 003Bh work the same way.
        b[0] = k.dvdPlusRwWrite ? 1 : 0;
        version = 1;
        return true;
    case 0x002B:
        if (!HasProfile(k, profile::kDvdPlusR))
            return false;
        b.assign(4, 0);
        b[0] = k.dvdPlusRWrite ? 1 : 0;
        return true;
    case 0x002D:
        if (!k.cdTao)
            return false;
        b.assign(4, 0);
        b[0] = uint8_t(0x40 | 0x04 | (k.cdRw ? 0x02 : 0));
        Put16BE(&b[2], 0x3F8F);
        version = 2;
        return true;
    case 0x002E:
        if (!k.cdSao)
            return false;
        b.assign(4, 0);
        b[0] = uint8_t(0x40 | 0x20 | 0x04 | (k.cdRw ? 0x02 : 0));
        Put24BE(&b[1], 0x00FFFF);
        return true;
    case 0x002F:
        if (!(k.capsWrite & 0x10))
            return false;
        b.assign(4, 0);
        b[0] = uint8_t(0x40 | 0x04 | (k.dvdMinusRDlWrite ? 0x08 : 0) | (k.dvdMinusRwWrite ? 0x02 : 0));
        version = 2;
        return true;
    case 0x0033:
        if (!k.layerJump)
            return false;
        b.assign(8, 0);
        b[3] = 1;   // one link size
        b[4] = 16;
        return true;
    case 0x003B:
        if (!HasProfile(k, profile::kDvdPlusRDl))
            return false;
        b.assign(4, 0);
        b[0] = k.dvdPlusRWrite ? 1 : 0;
        return true;
    case 0x0050:
        if (!k.hdDvdReadFeature)
            return false;
        b.assign(4, 0);
        // Masked to one bit so that a larger configured value cannot spill into the neighbouring
        // bits.
        b[0] = k.hdDvdRead[0] & 1;
        b[1] = k.hdDvdRead[1] & 1;
        b[2] = k.hdDvdRead[2] & 1;
        return true;
    case 0x0051:
        if (!k.hdDvdWriteFeature)
            return false;
        b.assign(4, 0);
        b[0] = k.hdDvdWrite[0] & 1;
        b[1] = k.hdDvdWrite[1] & 1;
        b[2] = k.hdDvdWrite[2] & 1;
        return true;
    case 0x0107:
        if (!DriveWrites(k))
            return false;
        b.assign(4, 0);
        b[0] = 0x1F;
        version = 3;
        return true;
    default:
        return false;
    }
}

// Judges by the profile after the fallback: a DVD-R in the DvdRom preset counts as DVD-ROM, so
// 001Fh is current and 002Fh is not. It does not check that the drive has the feature;
// GetConfiguration asks FeatureBody first. FeatureBody calls this for 0020h, so calling
// FeatureBody from here could recurse.
bool VirtualDrive::FeatureCurrent(uint16_t code) const
{
    const uint16_t p = CurrentProfile();
    const Family f = FamilyOf(p);
    switch (code) {
    case 0x0000: case 0x0001: case 0x0003: return true;
    case 0x0010: return p != 0;
    case 0x001E: return p != 0 && f == Family::Cd;
    case 0x001F: return p != 0 && f == Family::Dvd;
    case 0x0020:
        // Either of the two low protection bits takes write access away. Bit 0 is cleared when the
        // medium is reloaded, which can make the feature current again.
        return (p == profile::kDvdRam || p == profile::kHdDvdRam) && !(disc_.writeProtection & 0x03);
    case 0x0021:
        return p == profile::kCdR || p == profile::kCdRw || p == profile::kDvdMinusR ||
               p == profile::kDvdMinusRwSequential || p == profile::kDvdMinusRDl;
    case 0x0023:
        return p == profile::kDvdRam || p == profile::kDvdPlusRw || p == profile::kCdRw ||
               p == profile::kDvdMinusRwRestricted || p == profile::kDvdMinusRwSequential;
    case 0x0026: return p == profile::kDvdMinusRwRestricted;
    case 0x002A: return p == profile::kDvdPlusRw;
    case 0x002B: return p == profile::kDvdPlusR;
    case 0x002D: case 0x002E: return p == profile::kCdR || p == profile::kCdRw;
    case 0x002F:
        return p == profile::kDvdMinusR || p == profile::kDvdMinusRwSequential ||
               p == profile::kDvdMinusRwRestricted || p == profile::kDvdMinusRDl ||
               p == profile::kDvdMinusRDlJump;
    case 0x0033: return p == profile::kDvdMinusRDlJump;
    case 0x003B: return p == profile::kDvdPlusRDl;
    case 0x0050: case 0x0051: return f == Family::HdDvd;
    case 0x0107: return p != 0;
    default: return false;
    }
}

// Request type 0 lists the drive's features from the starting code up, 1 only the current ones
// among them, and 2 just the one named.
void VirtualDrive::GetConfiguration(Context& c)
{
    const uint8_t rt = c.cdb[1] & 3;
    if (rt == 3)
        return RejectField(c, 1, "request type 11b is reserved");
    const uint16_t start = uint16_t(Get16BE(c.cdb + 2));
    c.allocation = Get16BE(c.cdb + 7);
    // Kept in ascending order, which is the order of the reply. A new feature needs an entry here
    // as well as in FeatureBody, plus one in FeatureCurrent if it can ever be current.
    static const uint16_t kAll[] = {0x0000, 0x0001, 0x0003, 0x0010, 0x001E, 0x001F, 0x0020,
                                    0x0021, 0x0023, 0x0026, 0x002A, 0x002B, 0x002D, 0x002E,
                                    0x002F, 0x0033, 0x003B, 0x0050, 0x0051, 0x0107};
    std::vector<uint8_t>& o = c.out;
    o.assign(8, 0);
    Put16BE(&o[6], CurrentProfile());
    for (uint16_t code : kAll) {
        // With start 0021h, type 2 keeps 0021h alone, while types 0 and 1 go on through 0107h.
        if (rt == 2 ? code != start : code < start)
            continue;
        std::vector<uint8_t> body;
        uint8_t version;
        // A feature the drive lacks is left out without an error. Type 2 for such a feature
        // returns just the 8-byte header, with a data length of 4.
        if (!FeatureBody(code, body, version))
            continue;
        const bool current = FeatureCurrent(code);
        if (rt == 1 && !current)
            continue;
        const bool persistent = code == 0x0000 || code == 0x0001 || code == 0x0003;
        // The third byte packs version, persistent and current: version 2, not persistent, current
        // gives 8 + 1 = 9. The length is a single byte, so the profile list can hold at most 63
        // entries of four bytes.
        uint8_t h[4] = {uint8_t(code >> 8), uint8_t(code),
                        uint8_t(version << 2 | (persistent ? 2 : 0) | (current ? 1 : 0)),
                        uint8_t(body.size())};
        o.insert(o.end(), h, h + 4);
        o.insert(o.end(), body.begin(), body.end());
    }
    // Known only after the loop; the length leaves out its own four bytes.
    Put32BE(&o[0], uint32_t(o.size() - 4));
}

void VirtualDrive::GetPerformance(Context& c)
{
    const uint8_t type = c.cdb[10];
    // This command limits the reply by a number of descriptors, not by an allocation length in
    // bytes.
    const uint32_t maxDesc = Get16BE(c.cdb + 8);
    std::vector<uint8_t>& o = c.out;
    if (type == 0x03) {
        const size_t total = config_.writeSpeeds.size();
        const size_t n = std::min<size_t>(total, maxDesc);
        o.assign(8 + 16 * n, 0);
        // With performanceCountsAll the header announces all descriptors even if fewer are sent.
        // Four speeds and a limit of 1 send 24 bytes; the length field then says 68, and without
        // the flag 20.
        Put32BE(&o[0], uint32_t(4 + 16 * (config_.performanceCountsAll ? total : n)));
        for (size_t i = 0; i < n; ++i) {
            const SpeedDescriptor& d = config_.writeSpeeds[i];
            uint8_t* p = &o[8 + 16 * i];
            p[0] = 0x00;
            Put32BE(p + 4, d.endLba);
            Put32BE(p + 8, d.readSpeed);
            Put32BE(p + 12, d.writeSpeed);
        }
        c.allocation = uint32_t(o.size());
    } else if (type == 0x00) {
        if (c.cdb[1] & 0x03)
            return RejectField(c, 1, "only read performance is modelled");
        o.assign(8 + (maxDesc ? 16 : 0), 0);
        Put32BE(&o[0], uint32_t(o.size() - 4));
        if (maxDesc) {
            // One descriptor covers the medium from LBA 0, left as zeros, to its last readable
            // block. The same speed at both ends describes a constant rate.
            Put32BE(&o[8 + 4], config_.maxReadSpeed);
            Put32BE(&o[8 + 8], hasDisc_ ? disc_.LastReadableLba() : 0);
            Put32BE(&o[8 + 12], config_.maxReadSpeed);
        }
    } else {
        return RejectField(c, 10, "performance type not supported");
    }
}

void VirtualDrive::SetCdSpeed(Context& c)
{
    if (c.cdb[1] & 0xFC)
        return RejectField(c, 1, "reserved bits of SET CD SPEED set");
    // Stored as sent, without a check against the supported speeds; ModeSense10 caps the write
    // speed when it reports it.
    readSpeed_ = uint16_t(Get16BE(c.cdb + 2));
    writeSpeed_ = uint16_t(Get16BE(c.cdb + 4));
}

void VirtualDrive::SetStreaming(Context& c)
{
    if (c.cdb[8] != 0)
        return RejectField(c, 8, "only the performance descriptor is modelled");
    const uint32_t length = Get16BE(c.cdb + 9);
    // Both the length in the CDB and the data actually sent must cover the 28-byte descriptor, as
    // the reads below reach its last byte.
    if (length != 28 || c.DataOutLength() < 28) {
        Violation("B6h parameter list length is not 28");
        return c.Fail(sense::kParameterLengthError);
    }
    const uint8_t* d = c.DataOut();
    // A speed here is an amount of data per time, so a time of 0 describes no usable speed.
    if (Get32BE(d + 16) == 0 || Get32BE(d + 24) == 0) {
        Violation("B6h read or write time of 0");
        return c.Fail(sense::kInvalidFieldInParameters);
    }
    // Equal start and end pass, which names a single block.
    if (Get32BE(d + 8) < Get32BE(d + 4)) {
        Violation("B6h end LBA before start LBA");
        return c.Fail(sense::kInvalidFieldInParameters);
    }
    // Replaced only after all checks, so a rejected descriptor leaves the earlier one in force.
    streaming_.assign(d, d + 28);
}

}  // namespace vdrive
