/*
 * Fills a tagAUDIOFILEINFO by reading tags and format headers directly from the file's bytes.
 * ReadFileInfo clears the record, stores size and path parts, then chooses by extension: .mp3 goes
 * through ID3v1, ID3v2 and the MPEG frame header in that order, and everything else goes to the
 * WAV and WMA reader. The path readers open the file and hand a byte span with its length to the
 * parsers. The class keeps no state between calls. Only ReadFileInfo clears the record, so a
 * reader called directly leaves old values in the fields it does not find.
 */
#include "jobs/audio_tag_reader.h"

#include "afxfile.h"
#include "jobs/id3_tag.h"
#include "resource.h"
#include "shell/error_object.h"
#include "shell/error_sources.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

// Searched from the top until the -1 entry, which must stay last. Tags read from files are 16-bit
// values widened to int, so 0xFFFE stays positive and cannot be taken for the end mark.
const AUDIO_FORMAT_NAME AUDIO_FORMAT_NAMES[] = {
    {0x0001, "PCM"},
    {0x0002, "Microsoft ADPCM"},
    {0x0006, "CCITT A-Law"},
    {0x0007, "CCITT u-Law"},
    {0x0011, "IMA/DVI ADPCM"},
    {0x0022, "TrueSpeech"},
    {0x0031, "GSM 6.10"},
    {0x0050, "MPEG Layer1/2"},
    {0x0055, "MPEG Layer3"},
    {0x0092, "DOLBY AC3"},
    {0x2000, "DOLBY AC3"},
    {0xFFFE, "OggVorbis"},  // the extensible format's tag: the name the lists have always shown
    {0x0085, "MPEG Layer-3"},
    {0x0161, "WMA"},
    {0x0162, "WMA9Pro"},
    {0x0163, "WMA-LL"},
    {0x0004, "Windows Media Audio"},
    {-1, nullptr},
};

namespace {

// The ASF GUIDs are kept in the byte order they have in the file, so memcmp can test them in
// place.
const BYTE ASF_HEADER_OBJECT[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                    0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const BYTE ASF_FILE_PROPERTIES[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                      0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const BYTE ASF_STREAM_PROPERTIES[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                        0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const BYTE ASF_AUDIO_MEDIA[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                  0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const BYTE ASF_CONTENT_DESCRIPTION[16] = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const BYTE ASF_EXTENDED_CONTENT_DESCRIPTION[16] = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                                   0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};

// Smallest objects that hold the fields read from them.
const ULONGLONG ASF_OBJECT_HEADER = 24;
// Each minimum is the end of the last field read, counted from the object's start with its 24-byte
// header: 64 + 8 = 72 here, 92 + 2 = 94 below.
const ULONGLONG ASF_FILE_PROPERTIES_MIN = 72;    // play duration at 64
const ULONGLONG ASF_STREAM_PROPERTIES_MIN = 94;  // WAVEFORMATEX at 78, bits per sample at 92
// The 24-byte header plus five 16-bit text lengths; the texts themselves start at 34.
const ULONGLONG ASF_CONTENT_DESCRIPTION_MIN = 34;

// MPEG audio bit rates in kbit/s by bit-rate index: MPEG-1 layers I, II, III, then the
// lower-sampling-frequency rows of MPEG-2 (layer I; layers II and III).
const WORD MPEG1_BITRATES[3][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
};
const WORD MPEG2_BITRATES_LAYER1[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0};
// Also serves MPEG-2.5. In all the bit-rate tables a 0 at index 0 or 15 means the header gives no
// usable rate.
const WORD MPEG2_BITRATES_LAYER23[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
// Indexed by the header's two sampling-rate bits; the fourth value is reserved and gives 0.
const DWORD MPEG1_RATES[4] = {44100, 48000, 32000, 0};
const DWORD MPEG2_RATES[4] = {22050, 24000, 16000, 0};
const DWORD MPEG25_RATES[4] = {11025, 12000, 8000, 0};

WORD Le16(const BYTE* p) { return (WORD)(p[0] | p[1] << 8); }
// Each byte is widened before its shift, since a top byte of 0x80 or more would otherwise be
// shifted into the sign bit of an int.
DWORD Le32(const BYTE* p) { return (DWORD)p[0] | (DWORD)p[1] << 8 | (DWORD)p[2] << 16 | (DWORD)p[3] << 24; }
ULONGLONG Le64(const BYTE* p) { return (ULONGLONG)Le32(p) | (ULONGLONG)Le32(p + 4) << 32; }

// A UTF-16LE string of a given byte length, up to its first NUL.
CString Utf16Field(const BYTE* p, ULONGLONG bytes)
{
    // The caller must have checked that the bytes lie inside its buffer. An odd last byte is
    // dropped: 5 bytes give 2 characters.
    std::wstring w((size_t)(bytes / 2), L'\0');
    // Copied rather than read through a wchar_t pointer, because p may be at an odd address.
    if (!w.empty()) memcpy(&w[0], p, w.size() * sizeof(wchar_t));
    w.resize(wcsnlen(w.c_str(), w.size()));
    return CString(w);
}

// Bytes read until n or the end of the file.
UINT ReadUpTo(CFile& file, BYTE* buffer, UINT n)
{
    // A result below n means the file ended first; callers that need all n bytes must compare.
    UINT total = 0;
    while (total < n) {
        UINT got = file.Read(buffer + total, n - total);
        if (got == 0) break;
        total += got;
    }
    return total;
}

// The file's first AUDIO_SCAN_READ bytes in a cleared buffer; NULL when no buffer could be had.
std::unique_ptr<BYTE[]> ReadScanBuffer(CFile& file)
{
    // With nothrow a failed allocation gives a null pointer, which the callers turn into FALSE.
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[AUDIO_SCAN_BUFFER]);
    if (!buffer) return buffer;
    // Clearing lets the parsers take the whole buffer as their span even for a short file: the
    // rest reads as zeros, which match no signature and no frame sync.
    memset(buffer.get(), 0, AUDIO_SCAN_BUFFER);
    ReadUpTo(file, buffer.get(), AUDIO_SCAN_READ);
    return buffer;
}

// The title is converted from the ANSI code page, so a double-byte code page (936, 949, 950)
// cuts by its own lead bytes; any other cuts by the Shift_JIS ranges (932's own), which tags
// written on Japanese systems carry.
bool IsLeadByte(BYTE b)
{
    CPINFO info;
    // Code pages with one byte or more than two bytes per character, UTF-8 among them, fall
    // through to the fixed ranges.
    if (::GetCPInfo(CP_ACP, &info) && info.MaxCharSize == 2) return ::IsDBCSLeadByte(b) != FALSE;
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

}  // namespace

tagAUDIOFILEINFO::tagAUDIOFILEINFO()
    : ullFileSize(0), ullDuration(0), dwBitRate(0), dwSampleRate(0), dwChannels(0), wBitsPerSample(0)
{
}

tagAUDIOFILEINFO::~tagAUDIOFILEINFO() = default;

// A field added to the record must be reset here too, or a reused record carries the previous
// file's value.
void CAudioTagReader::ClearFileInfo(tagAUDIOFILEINFO* info)
{
    if (!info) return;
    info->ullFileSize = 0;
    info->strFullPath.Empty();
    info->strFileName.Empty();
    info->strFolder.Empty();
    info->ullDuration = 0;
    info->strFormat.Empty();
    info->strTitle.Empty();
    info->strArtist.Empty();
    info->strAlbum.Empty();
    info->strId3Title.Empty();
    info->strId3Artist.Empty();
    info->strId3Album.Empty();
    info->dwBitRate = 0;
    info->dwSampleRate = 0;
    info->dwChannels = 0;
    info->wBitsPerSample = 0;
}

// Size and path parts are set before the contents are read, so they remain filled when the result
// is FALSE.
BOOL CAudioTagReader::ReadFileInfo(LPCWSTR path, tagAUDIOFILEINFO* info)
{
    if (!path || !info) {
        CErrorObject(ERRSRC_AUDIO_TAG_READER_1, __LINE__, ERRCAT_API, CString(), ::GetLastError(), nullptr);
        return FALSE;
    }
    ClearFileInfo(info);
    CFileStatus status;
    // A failed status query leaves the size at 0 and does not stop the read.
    if (CFile::GetStatus(path, status)) info->ullFileSize = status.m_size;

    // Split by hand: the C runtime's splitter has fixed part lengths that a long path overruns.
    CString full(path);
    // With no separator, -1 makes the folder empty and the whole path the file name.
    int cut = -1;
    for (int i = 0; i < full.GetLength(); ++i) {
        wchar_t c = full[i];
        // A colon counts only as the drive colon: "C:song.mp3" splits into "C:" and "song.mp3".
        if (c == L'\\' || c == L'/' || (c == L':' && i == 1)) cut = i;
    }
    info->strFullPath = full;
    info->strFolder = full.Left(cut + 1);
    info->strFileName = full.Mid(cut + 1);
    // Looked up in the file name alone, so a dot in a folder name is not taken for an extension.
    int dot = info->strFileName.ReverseFind(L'.');
    CString ext = dot >= 0 ? info->strFileName.Mid(dot) : CString();
    if (ext.CompareNoCase(L".mp3") == 0) return ReadMp3Info(path, info);
    return ReadWavWmaInfo(path, info);
}

// The steps run in order and the first failure ends the call; what earlier steps stored stays in
// the record.
BOOL CAudioTagReader::ReadMp3Info(LPCWSTR path, tagAUDIOFILEINFO* info)
{
    if (!path || !info) {
        CErrorObject(ERRSRC_AUDIO_TAG_READER_2, __LINE__, ERRCAT_API, CString(), ::GetLastError(), nullptr);
        return FALSE;
    }
    BYTE header[4];
    memset(header, ' ', sizeof(header));
    if (!ReadId3v1(path, header, info)) return FALSE;
    // ID3v2 is read only if the file begins with its mark. If that read fails, the format and
    // rates are not filled in.
    if (memcmp(header, "ID3", 3) == 0 && !ReadId3v2(path, info)) return FALSE;
    return ReadMpegInfo(path, info);
}

// A missing tag is not a failure. FALSE means the file could not be opened, is shorter than 4
// bytes, or its tail could not be read.
BOOL CAudioTagReader::ReadId3v1(LPCWSTR path, BYTE header[4], tagAUDIOFILEINFO* info)
{
    if (!path || !header || !info) {
        CErrorObject(ERRSRC_AUDIO_TAG_READER_2, __LINE__, ERRCAT_API, CString(), ::GetLastError(), nullptr);
        return FALSE;
    }
    CFile file;
    if (!file.Open(path, CFile::modeRead | CFile::shareDenyNone)) {
        // Ownerless; a path is text, never a format.
        CString format, text, caption;
        format.LoadString(IDS_MSG_CANNOT_OPEN);
        text.Format(format, path);
        caption.LoadString(IDS_CAPTION_OPEN_FAILED);
        OrvMessageBox(nullptr, text, caption, MB_TOPMOST | MB_ICONWARNING);
        return FALSE;
    }
    if (ReadUpTo(file, header, 4) < 4) return FALSE;
    // A file of 128 bytes or less is not searched for a tag and still counts as success.
    if (file.GetLength() > 128) {
        BYTE tail[128];
        if (file.Seek(-128, CFile::end) == (ULONGLONG)-1 || ReadUpTo(file, tail, sizeof(tail)) < sizeof(tail))
            return FALSE;
        ParseId3v1(tail, sizeof(tail), info);
    }
    return TRUE;
}

BOOL CAudioTagReader::ParseId3v1(const BYTE* tail, DWORD length, tagAUDIOFILEINFO* info)
{
    if (!tail || !info) {
        CErrorObject(ERRSRC_AUDIO_TAG_READER_2, __LINE__, ERRCAT_API, CString(), ::GetLastError(), nullptr);
        return FALSE;
    }
    if (length < 128) return FALSE;
    // Without the mark the fields keep their values and the result is TRUE.
    if (!IsId3v1Tag(tail)) return TRUE;
    CString* fields[3] = {&info->strTitle, &info->strArtist, &info->strAlbum};
    for (int i = 0; i < 3; ++i) {
        char text[31];
        // After the 3-byte mark come three 30-byte fields, at 3 for the title, 33 for the artist
        // and 63 for the album.
        CopyDbcsSafe(text, (const char*)tail + 3 + 30 * i, 30, TRUE);
        // Needed because a field that fills all 30 bytes is copied without a terminator, and the
        // trimming below relies on one.
        text[30] = '\0';
        TrimTrailingBlanks(text);
        *fields[i] = CString(text);
    }
    return TRUE;
}

BOOL CAudioTagReader::ReadId3v2(LPCWSTR path, tagAUDIOFILEINFO* info)
{
    if (!path || !info) {
        CErrorObject(ERRSRC_AUDIO_TAG_READER_2, __LINE__, ERRCAT_API, CString(), ::GetLastError(), nullptr);
        return FALSE;
    }
    Id3Tag tag;
    // Both the read and the tag's own valid flag must hold. The texts go to separate fields, so
    // the ID3v1 ones survive beside them.
    if (!tag.Read(path) || !tag.valid) return FALSE;
    info->strId3Title = tag.GetTitle();
    info->strId3Artist = tag.GetArtist();
    info->strId3Album = tag.GetAlbum();
    return TRUE;
}

// Only the start of the file is scanned; if no frame header lies there, the format stays empty and
// the result is still TRUE.
BOOL CAudioTagReader::ReadMpegInfo(LPCWSTR path, tagAUDIOFILEINFO* info)
{
    if (!path || !info) {
        CErrorObject(ERRSRC_AUDIO_TAG_READER_2, __LINE__, ERRCAT_API, CString(), ::GetLastError(), nullptr);
        return FALSE;
    }
    CFile file;
    if (!file.Open(path, CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary)) return FALSE;
    std::unique_ptr<BYTE[]> buffer = ReadScanBuffer(file);
    if (!buffer) return FALSE;
    return ParseMpegHeader(buffer.get(), AUDIO_SCAN_BUFFER, info);
}

// Takes the first byte-aligned run of eleven set bits as the frame header. Example: FF FB 90 64
// has both version bits set and layer bits 1, so "MPEG1 Layer 3"; 0x90 gives bit-rate index 9, 128
// kbit/s, and rate index 0, 44100 Hz; 0x64 >> 6 gives channel mode 1.
BOOL CAudioTagReader::ParseMpegHeader(const BYTE* buffer, DWORD length, tagAUDIOFILEINFO* info)
{
    if (!buffer || !info) {
        CErrorObject(ERRSRC_AUDIO_TAG_READER_2, __LINE__, ERRCAT_API, CString(), ::GetLastError(), nullptr);
        return FALSE;
    }
    // Adding to p in 64 bits, rather than subtracting from length, keeps spans shorter than 4
    // bytes out of the loop.
    for (DWORD p = 0; (ULONGLONG)p + 3 < length; ++p) {
        if (buffer[p] != 0xFF || (buffer[p + 1] & 0xE0) != 0xE0) continue;
        const BYTE b1 = buffer[p + 1], b2 = buffer[p + 2], b3 = buffer[p + 3];
        const bool lsf = (b1 & 0x08) == 0;        // version bit: MPEG-2 or 2.5
        const bool mpeg25 = (b1 & 0x10) == 0;     // MPEG-2.5 and the reserved version
        const int layerBits = (b1 >> 1) & 3;      // 1 layer III, 2 layer II, 3 layer I
        CString format = L"MPEG";
        format += lsf ? L"2" : L"1";
        if (mpeg25) format += L".5";
        static const wchar_t* const layers[4] = {L"", L" Layer 3", L" Layer 2", L" Layer 1"};
        format += layers[layerBits];
        info->strFormat = format;
        // Layer bits 0 are reserved: the name then has no layer, and the rates are left as they
        // were.
        if (layerBits != 0) {
            const int bitIndex = b2 >> 4, rateIndex = (b2 >> 2) & 3;
            if (mpeg25) {
                info->dwBitRate = MPEG2_BITRATES_LAYER23[bitIndex];
                info->dwSampleRate = MPEG25_RATES[rateIndex];
            } else if (lsf) {
                info->dwBitRate = layerBits == 3 ? MPEG2_BITRATES_LAYER1[bitIndex] : MPEG2_BITRATES_LAYER23[bitIndex];
                info->dwSampleRate = MPEG2_RATES[rateIndex];
            } else {
                // The layer bits count down while the rows count up: 3 (layer I) picks row 0, 1
                // (layer III) picks row 2.
                info->dwBitRate = MPEG1_BITRATES[3 - layerBits][bitIndex];
                info->dwSampleRate = MPEG1_RATES[rateIndex];
            }
        }
        // This is a mode, not a count: 0 is stereo, so it does not mean that nothing was found.
        info->dwChannels = b3 >> 6;
        return TRUE;
    }
    return TRUE;
}

// Extension and signature must both match; a WAV file named .wma gives FALSE.
BOOL CAudioTagReader::ReadWavWmaInfo(LPCWSTR path, tagAUDIOFILEINFO* info)
{
    if (!path || !info) {
        CErrorObject(ERRSRC_AUDIO_TAG_READER_3, __LINE__, ERRCAT_API, CString(), ::GetLastError(), nullptr);
        return FALSE;
    }
    CFile file;
    if (!file.Open(path, CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary)) {
        // Saved first, because building the message may change the thread's last error.
        DWORD err = ::GetLastError();
        CErrorObject(ERRSRC_AUDIO_TAG_READER_3, __LINE__, ERRCAT_API, OpenFailedMessage(path), err, nullptr);
        return FALSE;
    }
    std::unique_ptr<BYTE[]> buffer = ReadScanBuffer(file);
    if (!buffer) return FALSE;
    const BYTE* b = buffer.get();
    CString name(path);
    CString last4 = name.Right(4);
    if (last4.CompareNoCase(L".wma") == 0 && memcmp(b, ASF_HEADER_OBJECT, 16) == 0)
        return ReadAsfInfo(b, AUDIO_SCAN_BUFFER, info);
    // The RIFF size at offset 4 is not checked; the chunk walk is bounded by the buffer instead.
    if (last4.CompareNoCase(L".wav") == 0 && memcmp(b, "RIFF", 4) == 0 && memcmp(b + 8, "WAVE", 4) == 0)
        return ReadWaveFmt(b, AUDIO_SCAN_BUFFER, info);
    return FALSE;
}

BOOL CAudioTagReader::ReadWaveFmt(const BYTE* buffer, DWORD length, tagAUDIOFILEINFO* info)
{
    if (!buffer || !info) {
        CErrorObject(ERRSRC_AUDIO_TAG_READER_3, __LINE__, ERRCAT_API, CString(), ::GetLastError(), nullptr);
        return FALSE;
    }
    // Offsets in 64 bits: a size near 4 GiB must not wrap round to this chunk or an earlier one.
    ULONGLONG pos = 12;
    // Runs while a whole 8-byte chunk header fits. Each step moves on by at least 8, so a chunk of
    // size 0 cannot stall it.
    while (pos + 8 <= length) {
        const BYTE* chunk = buffer + pos;
        const ULONGLONG size = Le32(chunk + 4);
        if (memcmp(chunk, "fmt ", 4) == 0) {
            // Offsets count from the chunk header. Each field is tested by itself, so a chunk cut
            // off by the end of the span still yields its leading fields.
            auto inside = [&](ULONGLONG offset, ULONGLONG bytes) { return pos + offset + bytes <= length; };
            if (inside(8, 2)) info->strFormat = FormatTagName(Le16(chunk + 8));
            if (inside(10, 2)) info->dwChannels = Le16(chunk + 10);
            if (inside(12, 4)) info->dwSampleRate = Le32(chunk + 12);
            // The file holds average bytes per second: 176400 becomes 1411200 bit/s.
            if (inside(16, 4)) info->dwBitRate = Le32(chunk + 16) * 8;
            if (inside(22, 2)) info->wBitsPerSample = Le16(chunk + 22);
        }
        // A 16-byte chunk at 12 puts the next one at 12 + 8 + 16 = 36.
        pos += 8 + size;
    }
    // TRUE even if no "fmt " chunk was met; the fields are then unchanged.
    return TRUE;
}

// Walks the objects inside the ASF header, whose count stands at 24 and whose first object starts
// at 30. Kinds it does not know are stepped over by their size.
BOOL CAudioTagReader::ReadAsfInfo(const BYTE* buffer, DWORD length, tagAUDIOFILEINFO* info)
{
    if (!buffer || !info) {
        CErrorObject(ERRSRC_AUDIO_TAG_READER_3, __LINE__, ERRCAT_API, CString(), ::GetLastError(), nullptr);
        return FALSE;
    }
    if (length < 16 || memcmp(buffer, ASF_HEADER_OBJECT, 16) != 0) return FALSE;
    const DWORD count = length >= 28 ? Le32(buffer + 24) : 0;
    // Every object is read only inside itself, and the walk stops at an object that is smaller
    // than its own header or runs past the buffer: a size of 0 would otherwise visit one object
    // until the count runs out.
    ULONGLONG pos = 30;
    for (DWORD i = 0; i < count; ++i) {
        if (pos + ASF_OBJECT_HEADER > length) break;
        const BYTE* o = buffer + pos;
        const ULONGLONG size = Le64(o + 16);
        // The check above guarantees pos is below length, so the subtraction cannot wrap; pos +
        // size could, as size is any 64-bit value from the file.
        if (size < ASF_OBJECT_HEADER || size > length - pos) break;

        if (memcmp(o, ASF_FILE_PROPERTIES, 16) == 0) {
            if (size >= ASF_FILE_PROPERTIES_MIN) info->ullDuration = Le64(o + 64);
        } else if (memcmp(o, ASF_STREAM_PROPERTIES, 16) == 0) {
            // Streams of other types are skipped. If there are several audio streams, the last one
            // read stays in the record.
            if (size >= ASF_STREAM_PROPERTIES_MIN && memcmp(o + 24, ASF_AUDIO_MEDIA, 16) == 0) {
                info->strFormat = FormatTagName(Le16(o + 78));
                info->dwChannels = Le16(o + 80);
                info->dwSampleRate = Le32(o + 82);
                info->dwBitRate = Le32(o + 86) * 8;
                info->wBitsPerSample = Le16(o + 92);
            }
        } else if (memcmp(o, ASF_CONTENT_DESCRIPTION, 16) == 0) {
            if (size >= ASF_CONTENT_DESCRIPTION_MIN) {
                const ULONGLONG titleBytes = Le16(o + 24), authorBytes = Le16(o + 26);
                // Both texts are checked together before either is read, since the author starts
                // where the title ends.
                if (ASF_CONTENT_DESCRIPTION_MIN + titleBytes + authorBytes <= size) {
                    CString title = Utf16Field(o + 34, titleBytes);
                    CString author = Utf16Field(o + 34 + titleBytes, authorBytes);
                    // An empty text does not overwrite what the record already holds.
                    if (!title.IsEmpty()) info->strTitle = title;
                    if (!author.IsEmpty()) info->strArtist = author;
                }
            }
        } else if (memcmp(o, ASF_EXTENDED_CONTENT_DESCRIPTION, 16) == 0) {
            // The 24-byte object header and a 16-bit descriptor count.
            if (size >= 26) {
                const WORD descriptors = Le16(o + 24);
                ULONGLONG q = 26;
                // One entry is name length, name, value type, value length and value, 6 bytes plus
                // the two texts. A 28-byte name and a 10-byte value move q from 26 to 70.
                for (WORD d = 0; d < descriptors; ++d) {
                    if (q + 2 > size) break;
                    const ULONGLONG nameBytes = Le16(o + q);
                    // Type and value length lie behind the name, so they can be read only once the
                    // name and 4 more bytes are known to fit.
                    if (q + 2 + nameBytes + 4 > size) break;
                    const WORD valueType = Le16(o + q + 2 + nameBytes);
                    const ULONGLONG valueBytes = Le16(o + q + 4 + nameBytes);
                    if (q + 6 + nameBytes + valueBytes > size) break;
                    // Type 0 is a Unicode string. Utf16Field cuts at the NUL, so the name matches
                    // whether or not its length includes one.
                    if (valueType == 0 && Utf16Field(o + q + 2, nameBytes) == L"WM/AlbumTitle")
                        info->strAlbum = Utf16Field(o + q + 6 + nameBytes, valueBytes);
                    q += 6 + nameBytes + valueBytes;
                }
            }
        }
        pos += size;
    }
    return TRUE;
}

// A tag missing from the table is shown by number: 3 gives "wFormatTag = 3".
CString CAudioTagReader::FormatTagName(int tag)
{
    for (const AUDIO_FORMAT_NAME* n = AUDIO_FORMAT_NAMES; n->tag != -1; ++n) {
        if (n->tag == tag) return CString(n->name);
    }
    CString text;
    text.Format(L"wFormatTag = %d", tag);
    return text;
}

// A null block gives FALSE; any other must have at least 3 readable bytes.
BOOL CAudioTagReader::IsId3v1Tag(const BYTE* block)
{
    return block && memcmp(block, "TAG", 3) == 0;
}

// Copies at most n bytes without halving a double-byte character. If the source has no NUL within
// n, dest gets a terminator only where a cut lead byte leaves room, so the caller must add its
// own.
void CAudioTagReader::CopyDbcsSafe(char* dest, const char* src, size_t n, BOOL terminate)
{
    if (!dest || !src) return;
    size_t len = strnlen(src, n);
    // The source ends early, so nothing is cut; len + 1 is at most n and the NUL fits too.
    if (len < n) {
        memcpy(dest, src, terminate ? len + 1 : len);
        return;
    }
    // A character is never split.
    size_t i = 0;
    // Walked from the start, because whether a byte is a lead or a trail byte depends on those
    // before it.
    while (i < n) {
        BYTE b = (BYTE)src[i];
        if (IsLeadByte(b)) {
            // A lead byte at index 29 of 30 has lost its trail byte, so it is dropped and dest[29]
            // becomes the terminator.
            if (i + 1 >= n) {
                if (terminate) dest[i] = '\0';
                break;
            }
            dest[i] = src[i];
            dest[i + 1] = src[i + 1];
            i += 2;
        } else {
            dest[i] = src[i];
            ++i;
        }
    }
}

// Removes only 0x20, which is never a trail byte in the double-byte code pages, so no character is
// halved.
void CAudioTagReader::TrimTrailingBlanks(char* text)
{
    if (!text) return;
    size_t len = strlen(text);
    while (len > 0 && text[len - 1] == ' ') text[--len] = '\0';
}
