// The main program's document.
#pragma once
#include "afxwin.h"

class CKelvasDoc : public CDocument {
    DECLARE_DYNCREATE(CKelvasDoc)
public:
    CKelvasDoc();
    ~CKelvasDoc() override;
};
