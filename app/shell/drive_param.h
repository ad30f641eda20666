// The document's record of one optical drive.
#pragma once
#include <windows.h>

#include <shlobj.h>

#include "orvantix.h"

struct tagDRIVEPARAM {
    int nDriveNumber;                 // 1-26 for A-Z
    ITEMIDLIST* pRootItem;            // "X:\", owned by the record
    _DEVICEINFO deviceInfo;
    _DEVICESPECIFICATIONS deviceSpecs;  // a target needs nonzero writable media bits
    _MEDIAINFORMATION mediaInfo;      // of the medium last read
    DWORD dwMediaResult;              // the engine's result of that reading
    BOOL bSource;
    BOOL bTarget;
};
