// The program's command line: the SendTo switches and the paths, kept in command-line order.
#pragma once
#include "afxwin.h"

#include "afxframe.h"

#include <vector>

class CMyCommandLineInfo : public CCommandLineInfo {
public:
    void ParseParam(const wchar_t* pszParam, BOOL bFlag, BOOL bLast) override;
    CString GetLastSwitch() const { return m_strLastSwitch; }
    // Every path followed by "\n".
    CString GetParameters() const { return m_strParameters; }

    int m_bSwitchSeen = 0;
    CString m_strLastSwitch;
    std::vector<CString> m_params;
    CString m_strParameters;
};

// What a start command line asks for.
struct StartRequest {
    int nMode = 0;                  // 0: none; an unknown switch also gives 0
    CString strProjectPath;         // a single project file
    std::vector<CString> params;    // the paths in order
};

// The mode of a SendTo switch (exact, case-sensitive); 0 for any other switch.
int ModeFromSwitch(const CString& strSwitch);

// TRUE when the command line names a switch or at least one path; then *request holds the mode,
// the paths and a project path. FALSE leaves mode and project path untouched (the paths are
// replaced either way).
BOOL ParseStartCommandLine(LPCWSTR lpszCommandLine, StartRequest* request);

// The first text a second start hands over: it names the kind of the command that follows.
CString HandOverPrefix(LPCWSTR lpszCommandLine);
