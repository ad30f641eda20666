/*
 * Loads the ID3v2 tag from the start of a file into a map of frames and decodes text frames on
 * request. Read checks the 10-byte header and the declared size against the file, then hands the
 * tag bytes to Parse. Parse undoes unsynchronisation, steps over an extended header and walks the
 * frames with the parser for the tag's version. The frame parsers share Take, which checks the
 * bounds and makes the copy. The map owns its frames, and Reset and the destructor delete them.
 */
#include "jobs/id3_tag.h"

#include "resource.h"
#include "shell/error_object.h"
#include "shell/error_sources.h"

#include <cstring>
#include <new>
#include <string>

IMPLEMENT_DYNAMIC(CId3Frame, CObject)

const ID3V22_FRAME_ID ID3V22_FRAME_MAP[14] = {
    {"TT2", "TIT2"}, {"TRK", "TRCK"}, {"TP1", "TPE1"}, {"TAL", "TALB"}, {"TYE", "TYER"},
    {"TCO", "TCON"}, {"COM", "COMM"}, {"TCM", "TCOM"}, {"TOA", "TOPE"}, {"TCR", "TCOP"},
    {"WXX", "WXXX"}, {"TSS", "TSSE"}, {"TEN", "TENC"}, {"PIC", "APIC"},
};

namespace {

// Each byte is widened before the shift, because a byte of 0x80 or more moved up 24 places would
// reach the sign bit of an int.
DWORD BigEndian32(const BYTE* p)
{
    return (DWORD)p[0] << 24 | (DWORD)p[1] << 16 | (DWORD)p[2] << 8 | p[3];
}

}  // namespace

CString OpenFailedMessage(LPCWSTR path)
{
    CString text, part;
    text.LoadString(IDS_MSG_15242);
    part.LoadString(IDS_MSG_15174);
    text += part;
    part.Format(L"\n%s\n\n", path);
    return text + part;
}

namespace {

// Closes the file on every way out of Read. It cannot be copied, since two owners would close the
// same handle twice.
class CFileHandle {
public:
    explicit CFileHandle(HANDLE h) : m_h(h) {}
    ~CFileHandle()
    {
        if (m_h != INVALID_HANDLE_VALUE) ::CloseHandle(m_h);
    }
    CFileHandle(const CFileHandle&) = delete;
    CFileHandle& operator=(const CFileHandle&) = delete;
    HANDLE Get() const { return m_h; }

private:
    HANDLE m_h;
};

// Bytes read until n or the end of the file.
DWORD ReadUpTo(HANDLE h, BYTE* buffer, DWORD n)
{
    DWORD total = 0;
    while (total < n) {
        DWORD got = 0;
        // ReadFile may deliver less than was asked, hence the loop. An error ends it just as the
        // end of the file does, so callers compare the returned count with what they need.
        if (!::ReadFile(h, buffer + total, n - total, &got, nullptr) || got == 0) break;
        total += got;
    }
    return total;
}

}  // namespace

// ---- CId3Frame ----

CId3Frame::CId3Frame(const CId3Frame& other) : CObject(), id(other.id), flags(other.flags)
{
    if (other.data) {
        // The extra byte carries the closing zero along. If the allocation fails, the copy keeps
        // its id and flags but has null data and size 0.
        data = new (std::nothrow) BYTE[(size_t)other.size + 1];
        if (data) {
            memcpy(data, other.data, (size_t)other.size + 1);
            size = other.size;
        }
    }
}

CId3Frame::~CId3Frame() { Clear(); }

void CId3Frame::Clear()
{
    delete[] data;
    data = nullptr;
    id = 0;
    size = 0;
    flags = 0;
}

// Copies the content and returns header plus content length, the distance to the next frame. The
// members are set only after the copy succeeds, so a refused frame stays cleared.
DWORD CId3Frame::Take(const BYTE* p, DWORD left, DWORD headerLength, DWORD frameId, DWORD contentSize, WORD frameFlags)
{
    // left >= headerLength here; in 32 bits header + a size near 4 GiB would wrap past the check.
    if ((ULONGLONG)contentSize > (ULONGLONG)left - headerLength) return 0;
    BYTE* copy = new (std::nothrow) BYTE[(size_t)contentSize + 1];
    if (!copy) return 0;
    memcpy(copy, p + headerLength, contentSize);
    // With the spare byte, a frame without content still has non-null data, and its text is
    // terminated.
    copy[contentSize] = 0;
    data = copy;
    id = frameId;
    size = contentSize;
    flags = frameFlags;
    return headerLength + contentSize;
}

// The header is four identifier bytes, four size bytes and two flag bytes. The size is syncsafe
// here, unlike in ParseV23.
DWORD CId3Frame::ParseV24(const BYTE* p, DWORD left)
{
    Clear();
    if (!p) {
        CErrorObject(ERRSRC_ID3_FRAME, __LINE__, ERRCAT_API, CString(), ::GetLastError(), nullptr);
        return 0;
    }
    if (left < 10) return 0;
    // Four zero bytes are the padding behind the last frame, so the walk ends here.
    if (!p[0] && !p[1] && !p[2] && !p[3]) return 0;
    return Take(p, left, 10, Id3FrameId((const char*)p), Id3Tag::SyncsafeToInt(p + 4), (WORD)(p[8] << 8 | p[9]));
}

// The size is a plain 32-bit number: 00 00 02 01 means 513 here but 257 in ParseV24.
DWORD CId3Frame::ParseV23(const BYTE* p, DWORD left)
{
    Clear();
    if (!p) {
        CErrorObject(ERRSRC_ID3_FRAME, __LINE__, ERRCAT_API, CString(), ::GetLastError(), nullptr);
        return 0;
    }
    if (left < 10) return 0;
    if (!p[0] && !p[1] && !p[2] && !p[3]) return 0;
    return Take(p, left, 10, Id3FrameId((const char*)p), BigEndian32(p + 4), (WORD)(p[8] << 8 | p[9]));
}

// These headers have 6 bytes: a three-character identifier, a three-byte size and no flags. The
// frame is stored under its four-character identifier, so a TT2 frame is found as TIT2. Padding
// matches no table entry and returns 0.
DWORD CId3Frame::ParseV22(const BYTE* p, DWORD left)
{
    Clear();
    if (!p) {
        CErrorObject(ERRSRC_ID3_FRAME, __LINE__, ERRCAT_API, CString(), ::GetLastError(), nullptr);
        return 0;
    }
    if (left < 6) return 0;
    for (const ID3V22_FRAME_ID& m : ID3V22_FRAME_MAP) {
        if (memcmp(p, m.v22, 3) == 0) {
            DWORD contentSize = (DWORD)p[3] << 16 | (DWORD)p[4] << 8 | p[5];
            return Take(p, left, 6, Id3FrameId(m.v23), contentSize, 0);
        }
    }
    return 0;
}

// ---- Id3Tag ----

Id3Tag::Id3Tag() { Reset(); }

Id3Tag::~Id3Tag()
{
    for (auto& f : frames) delete f.second;
    frames.clear();
}

void Id3Tag::Reset()
{
    valid = FALSE;
    memset(header, 0, sizeof(header));
    memcpy(header, "ID3", 3);
    version = 0x0300;
    for (auto& f : frames) delete f.second;
    frames.clear();
}

// Each byte gives its low 7 bits, so 00 00 02 01 is 2 * 128 + 1 = 257. The result stays below
// 2^28.
DWORD Id3Tag::SyncsafeToInt(const BYTE* p)
{
    return (DWORD)(p[0] & 0x7F) << 21 | (DWORD)(p[1] & 0x7F) << 14 | (DWORD)(p[2] & 0x7F) << 7 | (p[3] & 0x7F);
}

// Drops the zero that was inserted after each FF: FF 00 E0 becomes FF E0, and FF 00 00 becomes FF
// 00. Writing in place works because the output position never passes the input position.
DWORD Id3Tag::RemoveUnsynchronisation(BYTE* buffer, DWORD length)
{
    DWORD out = 0;
    for (DWORD i = 0; i < length; ++i) {
        BYTE b = buffer[i];
        buffer[out++] = b;
        if (b == 0xFF && i + 1 < length && buffer[i + 1] == 0x00) ++i;
    }
    return out;
}

WORD Id3Tag::AcceptedVersion(const BYTE h[10])
{
    if (memcmp(h, "ID3", 3) != 0) return 0;
    WORD v = (WORD)(h[3] << 8 | h[4]);
    switch (v) {
    case 0x0200:
    case 0x0300:
    case 0x0400:
        return v;
    // Treated as 2.4 from here on, which selects syncsafe frame sizes and the 2.4 rule for the
    // extended header size in Parse.
    case 0x0301:
        return 0x0400;
    default:
        return 0;
    }
}

BOOL Id3Tag::Read(LPCWSTR path)
{
    if (!path) {
        CErrorObject(ERRSRC_ID3_TAG, __LINE__, ERRCAT_API, CString(), ::GetLastError(), nullptr);
        return FALSE;
    }
    // Clears the previous tag before the file is opened, so a failed read does not leave old
    // frames behind.
    Reset();
    CFileHandle file(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                   nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE) {
        DWORD err = ::GetLastError();
        CErrorObject(ERRSRC_ID3_TAG, __LINE__, ERRCAT_BAD_HANDLE, OpenFailedMessage(path), err, nullptr);
        return FALSE;
    }
    BYTE head[10];
    if (ReadUpTo(file.Get(), head, 10) < 10 || !AcceptedVersion(head)) return FALSE;

    // A size the file cannot hold is refused before anything is allocated for it.
    DWORD tagSize = SyncsafeToInt(head + 6);
    LARGE_INTEGER fileSize{};
    if (!::GetFileSizeEx(file.Get(), &fileSize) || (ULONGLONG)fileSize.QuadPart < 10ULL + tagSize) return FALSE;
    BYTE* tag = new (std::nothrow) BYTE[tagSize ? tagSize : 1];
    if (!tag) return FALSE;
    // Parse runs only when the whole tag has arrived; it works on this buffer in place and keeps
    // copies, so the buffer can go afterwards.
    BOOL ok = ReadUpTo(file.Get(), tag, tagSize) == tagSize && Parse(head, tag, tagSize);
    delete[] tag;
    return ok;
}

BOOL Id3Tag::Parse(const BYTE head[10], BYTE* tag, DWORD length)
{
    Reset();
    if (!head || (!tag && length)) {
        CErrorObject(ERRSRC_ID3_TAG, __LINE__, ERRCAT_API, CString(), ::GetLastError(), nullptr);
        return FALSE;
    }
    WORD v = AcceptedVersion(head);
    if (!v) return FALSE;
    memcpy(header, head, 10);
    version = v;

    // This comes before any size or position is read from the tag, since removing bytes shifts
    // what follows. The shorter length then bounds the frame walk.
    if (header[5] & 0x80) {
        length = RemoveUnsynchronisation(tag, length);
        unsynchronised = TRUE;
    } else {
        unsynchronised = FALSE;
    }

    DWORD pos = 0;
    if (version != 0x0200 && (header[5] & 0x40)) {
        // An extended header that the tag cannot hold (its size field included) leaves no frames.
        if (length < 4) {
            pos = length;
        } else {
            ULONGLONG skip = SyncsafeToInt(tag);
            // The 2.3 size leaves out its own four bytes, while the 2.4 size includes them: a
            // stored 6 skips 10 bytes in 2.3 and 6 in 2.4.
            if (version == 0x0300) skip += 4;
            // A skip beyond the tag is cut to its length, so the loop below finds nothing to
            // parse.
            pos = skip > length ? length : (DWORD)skip;
        }
        header[5] &= (BYTE)~0x40;
    }

    unicodeText = FALSE;
    while (pos < length) {
        CId3Frame* frame = new (std::nothrow) CId3Frame;
        if (!frame) break;
        DWORD left = length - pos;
        DWORD used = version == 0x0200   ? frame->ParseV22(tag + pos, left)
                     : version == 0x0300 ? frame->ParseV23(tag + pos, left)
                                         : frame->ParseV24(tag + pos, left);
        // Zero means padding, a refused frame or a failed copy. The frames gathered so far are
        // kept, and any other result covers at least a header, so the loop moves forward.
        if (used == 0) {
            delete frame;
            break;
        }
        if (frame->size > 0 && frame->data[0] == 1) unicodeText = TRUE;
        // The first frame with an identifier wins. The map does not take a duplicate, so it is
        // deleted here, and its length still moves the position on.
        if (!frames.emplace(frame->id, frame).second) delete frame;
        pos += used;
    }
    // Reaching this point is enough for a valid tag, even one without frames.
    valid = TRUE;
    return TRUE;
}

// Returns an empty string for anything it cannot supply: a missing frame, an identifier that does
// not start with T, or a text encoding other than the two below.
CString Id3Tag::GetTextFrame(const char id[4]) const
{
    if (!id || id[0] != 'T') return CString();
    auto it = frames.find(Id3FrameId(id));
    if (it == frames.end() || !it->second->data || it->second->size == 0) return CString();
    const BYTE* d = it->second->data;
    const DWORD n = it->second->size;

    // Encoding byte 1 followed by FF FE marks little-endian UTF-16, the layout of wchar_t on
    // Windows.
    if (n >= 4 && d[0] == 0x01 && d[1] == 0xFF && d[2] == 0xFE) {
        // Three bytes of encoding and byte order mark are left out, and an odd last byte is
        // dropped: 01 FF FE 41 00 42 00 has (7 - 3) / 2 = 2 characters, "AB".
        std::wstring w((n - 3) / 2, L'\0');
        memcpy(&w[0], d + 3, w.size() * sizeof(wchar_t));
        // The text ends at its first zero, or at the end of the content when there is none.
        w.resize(wcsnlen(w.c_str(), w.size()));
        if (w.empty()) return CString();
        // Through the ANSI code page and back: what that page cannot hold becomes its default character.
        int bytes = ::WideCharToMultiByte(CP_ACP, 0, w.c_str(), (int)w.size(), nullptr, 0, nullptr, nullptr);
        if (bytes <= 0) return CString();
        std::string a((size_t)bytes, '\0');
        ::WideCharToMultiByte(CP_ACP, 0, w.c_str(), (int)w.size(), &a[0], bytes, nullptr, nullptr);
        return CString(a.c_str());
    }
    // Encoding byte 0 marks single-byte text, which is read through the system's ANSI code page.
    if (d[0] == 0x00 && n > 1) {
        size_t len = strnlen((const char*)d + 1, n - 1);
        if (len == 0) return CString();
        // The first call only measures. The explicit length keeps a terminator out of the count,
        // so the string gets exactly the text.
        int chars = ::MultiByteToWideChar(CP_ACP, 0, (const char*)d + 1, (int)len, nullptr, 0);
        if (chars <= 0) return CString();
        std::wstring w((size_t)chars, L'\0');
        ::MultiByteToWideChar(CP_ACP, 0, (const char*)d + 1, (int)len, &w[0], chars);
        return CString(w);
    }
    return CString();
}
