// The Windows version the program works by. The default source asks GetVersionExW (the extended
// record, else the basic one); a test hands in a source of its own to be any version.
#pragma once
#include <windows.h>

class COsVersionSource {
public:
    virtual ~COsVersionSource() = default;
    // Fills the record; FALSE when no version could be read.
    virtual BOOL Read(OSVERSIONINFOEXW& info) = 0;
};

// NULL restores the default source.
void SetOsVersionSource(COsVersionSource* pSource);
BOOL ReadOsVersion(OSVERSIONINFOEXW& info);
