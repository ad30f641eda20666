// One recording job from the confirmations to the ejected disc, built on the stack.
#pragma once
#include "afxwin.h"

class CKelvasDoc;
struct tagDATASETPARAM;

class CWriteSequence {
public:
    CWriteSequence();
    ~CWriteSequence();
    CWriteSequence(const CWriteSequence&) = delete;
    CWriteSequence& operator=(const CWriteSequence&) = delete;

    // Nonzero when a job ran.
    int Run(int nMode);

    CKelvasDoc* m_pDoc = nullptr;
    CWnd* m_pMainWnd = nullptr;
    tagDATASETPARAM* m_pDataSettings = nullptr;  // data mode: this job's copy of the settings
};
