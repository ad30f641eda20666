// The ID3v2 tag at the start of an MP3 file: its frames by identifier, and the texts of title,
// artist and album. Versions 2.2.0, 2.3.0 and 2.4.0 are read (2.3.1 as 2.4.0); 2.2 identifiers are
// mapped to their four-character forms so that every lookup uses one kind of identifier.
// Reading the file (Read) is kept apart from parsing the tag's bytes (Parse), which never looks
// outside the span it is given.
#pragma once
#include "afxwin.h"

#include <map>

// One frame: a private copy of its content, with one zero byte after it.
class CId3Frame : public CObject {
    DECLARE_DYNAMIC(CId3Frame)
public:
    CId3Frame() = default;
    CId3Frame(const CId3Frame& other);
    CId3Frame& operator=(const CId3Frame&) = delete;
    ~CId3Frame() override;

    // Fill the frame from one frame header and its content; the bytes used, or 0 to end the list.
    DWORD ParseV24(const BYTE* p, DWORD left);
    DWORD ParseV23(const BYTE* p, DWORD left);
    DWORD ParseV22(const BYTE* p, DWORD left);

    BYTE* data = nullptr;
    DWORD id = 0;    // the identifier's four bytes as in the file, first byte lowest
    DWORD size = 0;  // content bytes
    WORD flags = 0;  // first flag byte high

private:
    void Clear();
    DWORD Take(const BYTE* p, DWORD left, DWORD headerLength, DWORD id, DWORD contentSize, WORD flags);
};

struct ID3V22_FRAME_ID {
    char v22[4];
    char v23[5];
};
extern const ID3V22_FRAME_ID ID3V22_FRAME_MAP[14];

// The identifier as the frame map keys it.
inline DWORD Id3FrameId(const char id[4])
{
    return (DWORD)(BYTE)id[0] | (DWORD)(BYTE)id[1] << 8 | (DWORD)(BYTE)id[2] << 16 | (DWORD)(BYTE)id[3] << 24;
}

// "Failed to open the following file." and the path, as the audio file readers report it.
CString OpenFailedMessage(LPCWSTR path);

class Id3Tag {
public:
    Id3Tag();
    ~Id3Tag();
    Id3Tag(const Id3Tag&) = delete;
    Id3Tag& operator=(const Id3Tag&) = delete;

    void Reset();
    BOOL Read(LPCWSTR path);
    // The tag's frames from its 10-byte header and the tag bytes after it (unsynchronised in
    // place). TRUE unless the header is not one this reader takes.
    BOOL Parse(const BYTE header[10], BYTE* tag, DWORD length);

    CString GetTitle() const { return GetTextFrame("TIT2"); }
    CString GetAlbum() const { return GetTextFrame("TALB"); }
    CString GetArtist() const { return GetTextFrame("TPE1"); }
    CString GetTextFrame(const char id[4]) const;

    static DWORD SyncsafeToInt(const BYTE* p);
    static DWORD RemoveUnsynchronisation(BYTE* buffer, DWORD length);
    // The version word of a header this reader takes (2.3.1 as 0x0400), else 0.
    static WORD AcceptedVersion(const BYTE header[10]);

    BOOL valid = FALSE;
    BOOL unsynchronised = FALSE;
    BOOL unicodeText = FALSE;
    BYTE header[10] = {};
    WORD version = 0x0300;
    std::map<DWORD, CId3Frame*> frames;
};
