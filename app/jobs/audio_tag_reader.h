// What the panes need to know about one audio file (MP3, WAV, WMA): size and path parts, format,
// rates and channels, the WMA play time, and the tag texts from ID3v1, ID3v2 or the ASF header.
// The Read* members that take a path read the file; the members that take a byte span only parse
// it, and look at nothing outside that span, whatever the bytes say.
#pragma once
#include "afxwin.h"

struct tagAUDIOFILEINFO {
    tagAUDIOFILEINFO();
    ~tagAUDIOFILEINFO();

    ULONGLONG ullFileSize;
    CString strFullPath;
    CString strFileName;
    CString strFolder;     // drive and folder, ending in a backslash
    ULONGLONG ullDuration; // 100-ns units, WMA only
    CString strFormat;
    CString strTitle;      // ID3v1 or ASF
    CString strArtist;
    CString strAlbum;
    CString strId3Title;   // ID3v2
    CString strId3Artist;
    CString strId3Album;
    DWORD dwBitRate;       // MP3: kbit/s; WAV and WMA: bit/s
    DWORD dwSampleRate;
    DWORD dwChannels;      // MP3: the channel mode (3 single channel)
    WORD wBitsPerSample;
};

struct AUDIO_FORMAT_NAME {
    int tag;  // -1 ends the table
    const char* name;
};
extern const AUDIO_FORMAT_NAME AUDIO_FORMAT_NAMES[];

// The read buffer of the frame scan, the RIFF walk and the ASF header: the file's first
// AUDIO_SCAN_READ bytes in a cleared buffer of AUDIO_SCAN_BUFFER bytes.
const DWORD AUDIO_SCAN_BUFFER = 262144;
const DWORD AUDIO_SCAN_READ = AUDIO_SCAN_BUFFER - 1;

class CAudioTagReader {
public:
    BOOL ReadFileInfo(LPCWSTR path, tagAUDIOFILEINFO* info);
    static void ClearFileInfo(tagAUDIOFILEINFO* info);

    BOOL ReadMp3Info(LPCWSTR path, tagAUDIOFILEINFO* info);
    // Reads the first 4 bytes into header and takes the ID3v1 tag from the last 128.
    BOOL ReadId3v1(LPCWSTR path, BYTE header[4], tagAUDIOFILEINFO* info);
    BOOL ReadId3v2(LPCWSTR path, tagAUDIOFILEINFO* info);
    BOOL ReadMpegInfo(LPCWSTR path, tagAUDIOFILEINFO* info);
    BOOL ReadWavWmaInfo(LPCWSTR path, tagAUDIOFILEINFO* info);

    // Parsers over a span.
    BOOL ParseId3v1(const BYTE* tail, DWORD length, tagAUDIOFILEINFO* info);  // the last 128 bytes
    BOOL ParseMpegHeader(const BYTE* buffer, DWORD length, tagAUDIOFILEINFO* info);
    BOOL ReadWaveFmt(const BYTE* buffer, DWORD length, tagAUDIOFILEINFO* info);  // walks from offset 12
    BOOL ReadAsfInfo(const BYTE* buffer, DWORD length, tagAUDIOFILEINFO* info);

    static CString FormatTagName(int tag);
    static BOOL IsId3v1Tag(const BYTE* block);
    static void CopyDbcsSafe(char* dest, const char* src, size_t n, BOOL terminate);
    static void TrimTrailingBlanks(char* text);
};
