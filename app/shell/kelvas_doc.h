// The main program's document.
#pragma once
#include "afxwin.h"
#include "orvantix.h"

class CKelvasDoc : public CDocument {
    DECLARE_DYNCREATE(CKelvasDoc)
public:
    CKelvasDoc();
    ~CKelvasDoc() override;

    // A track of the disc in a drive (1 = A:); track 0 asks for the count and may pass NULL.
    int GetTrackInformation(int nDrive, WORD wTrack, _TRACKINFORMATION* pInfo);
};
