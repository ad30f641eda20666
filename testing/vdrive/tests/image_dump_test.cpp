// The block store dumped as an image with sessions at their own addresses; outside tools read
// it (checked on the host by check_dump.sh).
#include "helpers.h"

#include <cstdlib>

namespace vdrive {
namespace {

using namespace testing_support;

void Both16(uint8_t* p, uint32_t v) { Put16LE(p, v); Put16BE(p + 2, v); }
void Both32(uint8_t* p, uint32_t v) { Put32LE(p, v); Put32BE(p + 4, v); }

void DirRecord(uint8_t* p, uint32_t extent, uint32_t length, uint8_t flags, const std::string& id)
{
    const size_t n = (33 + id.size() + 1) & ~size_t(1);
    std::memset(p, 0, n);
    p[0] = uint8_t(n);
    Both32(p + 2, extent);
    Both32(p + 10, length);
    const uint8_t date[7] = {126, 12, 16, 12, 0, 0, 0};
    std::memcpy(p + 18, date, 7);
    p[25] = flags;
    Both16(p + 28, 1);
    p[32] = uint8_t(id.size());
    std::memcpy(p + 33, id.data(), id.size());
}

// A small ISO9660 volume at base: descriptors at base+16, path tables, root, one file.
void WriteIso(Disc& d, uint32_t base, uint32_t volumeBlocks, const std::string& volumeId, const std::string& text)
{
    std::vector<uint8_t> b(2048, 0);
    b[0] = 1;
    std::memcpy(&b[1], "CD001", 5);
    b[6] = 1;
    std::memset(&b[8], ' ', 32);
    std::memset(&b[40], ' ', 32);
    std::memcpy(&b[40], volumeId.data(), volumeId.size());
    Both32(&b[80], base + volumeBlocks);
    Both16(&b[120], 1);
    Both16(&b[124], 1);
    Both16(&b[128], 2048);
    Both32(&b[132], 10);
    Put32LE(&b[140], base + 18);
    Put32BE(&b[148], base + 19);
    DirRecord(&b[156], base + 20, 2048, 2, std::string(1, '\0'));
    std::memset(&b[190], ' ', 813 - 190);
    for (int i = 0; i < 4; ++i) {
        std::memset(&b[size_t(813 + 17 * i)], '0', 16);
        b[size_t(813 + 17 * i + 16)] = 0;
    }
    b[881] = 1;
    d.blocks.Put(base + 16, b.data(), 2048);

    std::fill(b.begin(), b.end(), 0);
    b[0] = 255;
    std::memcpy(&b[1], "CD001", 5);
    b[6] = 1;
    d.blocks.Put(base + 17, b.data(), 2048);

    for (int m = 0; m < 2; ++m) {
        std::fill(b.begin(), b.end(), 0);
        b[0] = 1;
        if (m == 0) {
            Put32LE(&b[2], base + 20);
            Put16LE(&b[6], 1);
        } else {
            Put32BE(&b[2], base + 20);
            Put16BE(&b[6], 1);
        }
        d.blocks.Put(base + 18 + uint32_t(m), b.data(), 2048);
    }

    std::fill(b.begin(), b.end(), 0);
    DirRecord(&b[0], base + 20, 2048, 2, std::string(1, '\0'));
    DirRecord(&b[34], base + 20, 2048, 2, std::string(1, '\1'));
    DirRecord(&b[68], base + 21, uint32_t(text.size()), 0, "HELLO.TXT;1");
    d.blocks.Put(base + 20, b.data(), 2048);

    std::fill(b.begin(), b.end(), 0);
    std::memcpy(b.data(), text.data(), text.size());
    d.blocks.Put(base + 21, b.data(), 2048);
}

std::wstring WorkFile(const wchar_t* name)
{
    // The rig's folder for this program (T:\<program>), also when ORV_WORK did not come through.
    const wchar_t* w = _wgetenv(L"ORV_WORK");
    std::wstring dir = w ? w : L"T:\\vdrive_tests";
    ::CreateDirectoryW(dir.c_str(), nullptr);
    return dir + L"\\" + name;
}

TEST(ImageDump, SessionsAtTheirBlockAddresses)
{
    // Session 1: blocks 0-301; session 2 from 302 + 11400 = 11702.
    Disc d = CdDisc::R().Data(TrackMode::Mode1, 300, WriteStyle::TrackAtOnce).CloseSession()
                 .Data(TrackMode::Mode1, 300, WriteStyle::TrackAtOnce).CloseSession().Open();
    ASSERT_EQ(d.TrackByNumber(2)->start, 11702);
    for (Track& t : d.tracks)
        t.fill = nullptr;  // unwritten blocks read as zeros
    WriteIso(d, 0, 302, "SESSION_ONE", "first session\n");
    WriteIso(d, 11702, 302, "SESSION_TWO", "second session\n");

    // The drive reads what the image will hold.
    VirtualDrive drive(DriveConfig::CdRw());
    drive.Insert(d);
    ScsiReply rep;
    std::vector<uint8_t> pvd = In(drive, {0x28, 0, 0, 0, 0x2D, 0xC6, 0, 0, 1, 0}, 2048, &rep);  // 11718
    ASSERT_EQ(SenseText(rep), "GOOD");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&pvd[40]), 11), "SESSION_TWO");

    const std::wstring path = WorkFile(L"dump.iso");
    ASSERT_TRUE(DumpImage(d, path));
    WIN32_FILE_ATTRIBUTE_DATA a{};
    ASSERT_TRUE(::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &a));
    EXPECT_EQ(a.nFileSizeLow, (11702u + 302u) * 2048u);  // up to the last block READ CAPACITY names

    // A blank disc dumps to an empty image.
    ASSERT_TRUE(DumpImage(CdDisc::R().Open(), WorkFile(L"blank.iso")));
    ASSERT_TRUE(::GetFileAttributesExW(WorkFile(L"blank.iso").c_str(), GetFileExInfoStandard, &a));
    EXPECT_EQ(a.nFileSizeLow, 0u);
}

}  // namespace
}  // namespace vdrive
