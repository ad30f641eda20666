/*
 * Registers the conversion filters and substitute COM objects for the length of a test, then
 * checks a recorded virtual disc against the WAV files named in the list. Register and Revoke
 * bracket the recording. ExpectTracksOf runs once the tracks are written: it pairs list rows with
 * disc tracks by position, reads the blocks back and leaves copies on disk.
 */
#include "audio_write_rig.h"

#include "afxwin.h"
#include "afxcmn.h"
#include "audiorig/acm_pass_through.h"
#include "audiorig/wm_reader.h"
#include "audiorig/wma_decoder_dmo.h"

#include <uuids.h>

#include <algorithm>
#include <vector>

namespace {

// The sample bytes of a CD-format WAV file (its data chunk).
std::vector<uint8_t> WavSamples(const std::wstring& path)
{
    const std::vector<uint8_t> file = ReadBytes(path);
    // A RIFF file starts with 12 header bytes. Chunks follow, each a four-byte name and a
    // little-endian size, so the bound keeps both header fields inside the file.
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | uint32_t(file[at + 7]) << 24;
        if (std::equal(file.begin() + at, file.begin() + at + 4, "data"))
            return std::vector<uint8_t>(file.begin() + at + 8, file.begin() + std::min(file.size(), at + 8 + size));
        // An odd chunk is followed by a pad byte that its size does not count: a 5-byte chunk
        // moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return {};
}

}  // namespace

std::wstring AudioRigFile(const wchar_t* name)
{
    const std::wstring dir = uidriver::WorkDir();
    return dir.substr(0, dir.find_last_of(L'\\')) + L"\\audio\\" + name;
}

void AudioWriteRig::Register()
{
    // A successful call, S_FALSE included, must be balanced by CoUninitialize; com_ remembers
    // whether Revoke owes one.
    com_ = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    ASSERT_EQ(S_OK, fakewmp::Register(fakewmp::Script()));
    ASSERT_EQ(ERROR_SUCCESS, metadata_.Set(1));
    ASSERT_EQ(S_OK, filters::RegisterConversionFilters(&cookies_));
    ASSERT_EQ(S_OK, standIns_.Register(CLSID_ACMWrapper, &audiorig::CAcmPassThrough::Create));
    ASSERT_EQ(S_OK, standIns_.Register(CLSID_WMAsfReader, &audiorig::CWmReader::Create));
    ASSERT_EQ(S_OK, standIns_.Register(audiorig::CLSID_WmaDecoderDmo, &audiorig::CWmaDecoderDmo::Create));
    audiorig::SetReaderSwitches(audiorig::ReaderSwitches());
}

void AudioWriteRig::Revoke()
{
    audiorig::SetReaderSwitches(audiorig::ReaderSwitches());
    filters::RevokeConversionFilters(&cookies_);
    fakewmp::Revoke();
    if (com_) ::CoUninitialize();
    com_ = false;
}

void ExpectTracksOf(CListCtrl& list, const vdrive::Disc& disc, const std::wstring& dir, const std::string& name)
{
    std::vector<const vdrive::Track*> audio;
    for (const vdrive::Track& t : disc.tracks)
        if (!t.invisible && t.recorded && t.control == 0) audio.push_back(&t);
    // Row i is compared with audio[i], so the counts must agree before the loop indexes either.
    ASSERT_EQ((size_t)list.GetItemCount(), audio.size());
    ::CreateDirectoryW(dir.c_str(), nullptr);
    const std::wstring base = dir + L"\\" + std::wstring(name.begin(), name.end());
    for (size_t i = 0; i < audio.size(); ++i) {
        SCOPED_TRACE(i);
        const std::wstring wav = (LPCWSTR)list.GetItemText((int)i, 5);
        const std::vector<uint8_t> want = WavSamples(wav);
        ASSERT_FALSE(want.empty());
        // Rounds up to whole 2352-byte blocks: 2353 bytes of samples take 2 blocks.
        const uint32_t blocks = uint32_t((want.size() + 2351) / 2352);
        ASSERT_GE(audio[i]->recorded, blocks);
        std::vector<uint8_t> got(size_t(blocks) * 2352);
        for (uint32_t b = 0; b < blocks; ++b) disc.ReadUser(uint32_t(audio[i]->start) + b, got.data() + size_t(b) * 2352, 2352);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
        EXPECT_TRUE(std::all_of(got.begin() + ptrdiff_t(want.size()), got.end(), [](uint8_t b) { return b == 0; }));
        const std::wstring n = std::to_wstring(i + 1);
        EXPECT_TRUE(WriteBytes(base + L"_track" + n + L".raw", got));
        EXPECT_TRUE(::CopyFileW(wav.c_str(), (base + L"_track" + n + L".wav").c_str(), FALSE));
    }
    // The packs as READ TOC format 5 gives them: a 4-byte header before them.
    ASSERT_FALSE(disc.cdText.empty());
    // The big-endian length counts the two reserved bytes after it but not itself: 36 bytes of
    // packs give 0, 38, 0, 0.
    std::vector<uint8_t> toc{uint8_t((disc.cdText.size() + 2) >> 8), uint8_t(disc.cdText.size() + 2), 0, 0};
    toc.insert(toc.end(), disc.cdText.begin(), disc.cdText.end());
    EXPECT_TRUE(WriteBytes(base + L"_cdtext.bin", toc));
}
