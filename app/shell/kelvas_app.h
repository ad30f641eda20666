// The main program's application object: start-up and shutdown of the program.
#pragma once
#include "afxwin.h"

class CKelvasApp : public CWinApp {
public:
    CKelvasApp();
    BOOL InitInstance() override;
    int ExitInstance() override;
};
