// Helpers of the audio tests: WAV files built chunk by chunk, CD-Text items from lists of
// texts, and the files that the fixture script leaves (sox WAVs, libburn packs).
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_disc.h"
#include "audio/cdtext.h"
#include "core/byte_order.h"
#include "core/checksums.h"
#include "disc_test_util.h"
#include "orvantix.h"
#include "progress/progress.h"
#include "vdrive/virtual_drive.h"

namespace orv {
namespace audiotest {

// One chunk of a hand-made RIFF file; `declared` overrides the stored size.
struct Chunk {
    std::string id;
    std::vector<uint8_t> body;
    int64_t declared = -1;
};

inline std::vector<uint8_t> Fmt(uint16_t tag = 1, uint16_t channels = 2, uint32_t rate = 44100,
                                uint32_t byteRate = 176400, uint16_t align = 4, uint16_t bits = 16)
{
    std::vector<uint8_t> f(16);
    PutLe16(&f[0], tag);
    PutLe16(&f[2], channels);
    PutLe32(&f[4], rate);
    PutLe32(&f[8], byteRate);
    PutLe16(&f[12], align);
    PutLe16(&f[14], bits);
    return f;
}

inline std::vector<uint8_t> Samples(size_t bytes, uint8_t seed = 1)
{
    std::vector<uint8_t> v(bytes);
    for (size_t i = 0; i < bytes; ++i) v[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 9));
    return v;
}

// "RIFF" size "WAVE" and the chunks, word-aligned; riffSize < 0: the true size.
inline std::vector<uint8_t> Riff(const std::vector<Chunk>& chunks, int64_t riffSize = -1, const char* form = "WAVE")
{
    std::vector<uint8_t> out;
    auto append = [&out](const void* p, size_t n) {
        for (size_t i = 0; i < n; ++i) out.push_back(static_cast<const uint8_t*>(p)[i]);
    };
    append("RIFF\0\0\0\0", 8);
    append(form, 4);
    for (const Chunk& c : chunks) {
        append(c.id.data(), c.id.size());
        uint8_t size[4];
        PutLe32(size, static_cast<uint32_t>(c.declared >= 0 ? c.declared : int64_t(c.body.size())));
        append(size, 4);
        append(c.body.data(), c.body.size());
        if (c.body.size() & 1) out.push_back(0);
    }
    PutLe32(&out[4], static_cast<uint32_t>(riffSize >= 0 ? riffSize : int64_t(out.size() - 8)));
    return out;
}

inline std::vector<uint8_t> PlainWav(size_t dataBytes, uint8_t seed = 1)
{
    return Riff({{"fmt ", Fmt()}, {"data", Samples(dataBytes, seed)}});
}

inline std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

inline bool WriteFileW(const std::wstring& path, const std::vector<uint8_t>& data)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    CloseHandle(h);
    return ok && written == data.size();
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::vector<uint8_t> out;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return out;
    LARGE_INTEGER size{};
    GetFileSizeEx(h, &size);
    out.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    if (!out.empty() && (!ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &got, nullptr) || got != out.size()))
        out.clear();
    CloseHandle(h);
    return out;
}

// The folder where audio_fixtures.sh left its files (empty when the fixture did not run).
inline std::string FixtureFolder() { return disctest::WorkFolder("audio"); }

// Adds one column of texts (disc first, then the tracks) through the engine's own exchange.
inline uint32_t AddTexts(AudioDisc* disc, uint32_t language, bool doubleByte, int column,
                         const std::vector<std::wstring>& texts, UINT codePage)
{
    std::vector<wchar_t*> pointers;
    for (const std::wstring& t : texts) pointers.push_back(const_cast<wchar_t*>(t.c_str()));
    _CDTEXTITEM item{};
    item.LanguageCode = language;
    item.DoubleByte = doubleByte;
    item.Strings = pointers.empty() ? nullptr : pointers.data();
    item.Count = static_cast<uint32_t>(pointers.size());
    return AddCdTextItem(disc, &item, column, codePage);
}

// Both calls of the exchange; the texts, or the error.
struct ReadBack {
    uint32_t result = 0;
    uint32_t language = 0;
    BOOL doubleByte = FALSE;
    uint32_t count = 0, capacity = 0;
    std::vector<std::wstring> texts;
};
template <typename Get>
ReadBack GetTexts(Get get)
{
    ReadBack r;
    _CDTEXTITEM item{};
    item.Count = 77;
    item.Capacity = 77;
    r.result = get(&item);
    r.count = item.Count;
    r.capacity = item.Capacity;
    if (r.result != ORV_OK) return r;
    std::vector<std::vector<wchar_t>> buffers(item.Count, std::vector<wchar_t>(item.Capacity + 1, L'#'));
    std::vector<wchar_t*> pointers;
    for (auto& b : buffers) pointers.push_back(b.data());
    item.Strings = pointers.data();
    r.result = get(&item);
    r.language = item.LanguageCode;
    r.doubleByte = item.DoubleByte;
    for (auto& b : buffers) r.texts.emplace_back(b.data());
    return r;
}

inline uint16_t PackCrc(const uint8_t* pack) { return static_cast<uint16_t>(~Crc16Ccitt(pack, 16)); }

// A pack with the given header and payload, its CRC filled in.
inline std::vector<uint8_t> Pack(uint8_t type, uint8_t track, uint8_t sequence, uint8_t flags,
                                 const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> p(18, 0);
    p[0] = type;
    p[1] = track;
    p[2] = sequence;
    p[3] = flags;
    for (size_t i = 0; i < payload.size() && i < 12; ++i) p[4 + i] = payload[i];
    const uint16_t crc = PackCrc(p.data());
    p[16] = static_cast<uint8_t>(crc >> 8);
    p[17] = static_cast<uint8_t>(crc);
    return p;
}

// Cancels a job while the drive holds one of its commands at the gate, then lets the command
// through: PRG_CancelProgress waits for the worker, so it runs on a thread of its own.
inline unsigned long CancelWhileHeld(HPROGRESS p, vdrive::CommandGate& gate)
{
    unsigned long rc = ORV_ERR_FAILED;
    std::thread cancel([&rc, p] { rc = PRG_CancelProgress(p); });
    while (LookupProgress(p)->status != ORV_PROGRESS_CANCEL_REQUESTED) SwitchToThread();
    gate.Release();
    cancel.join();
    return rc;
}

// The worker's exit code once it has ended.
inline unsigned long WorkerResult(HPROGRESS p)
{
    HANDLE worker = LookupProgress(p)->worker;
    if (!worker) return ORV_ERR_FAILED;
    if (WaitForSingleObject(worker, 120000) != WAIT_OBJECT_0) return ORV_ERR_TIMEOUT;
    DWORD code = 0;
    GetExitCodeThread(worker, &code);
    return code;
}

}  // namespace audiotest
}  // namespace orv
