/*
 * Turns a command line into the job the program starts with, or into the text that announces it to
 * an instance already running. ParseParam sorts the arguments into switches and paths, and the two
 * free functions decide from that. A switch outranks the paths; without one, the number of paths
 * and the extension of a single path settle the mode.
 */
#include "shell/my_command_line_info.h"

#include "resource.h"
#include "shell/modes.h"

void CMyCommandLineInfo::ParseParam(const wchar_t* pszParam, BOOL bFlag, BOOL bLast)
{
    CCommandLineInfo::ParseParam(pszParam, bFlag, bLast);
    if (bFlag) {
        m_bSwitchSeen = 1;
        // A later switch replaces an earlier one, so the last one on the line counts.
        m_strLastSwitch = pszParam;
    } else {
        m_params.push_back(pszParam);
        m_strParameters += pszParam;
        m_strParameters += L"\n";
    }
}

int ModeFromSwitch(const CString& strSwitch)
{
    static const struct {
        UINT text;
        int mode;
    } switches[] = {{IDS_SWITCH_AUDIO, MODE_AUDIO_CD}, {IDS_SWITCH_DATA, MODE_DATA_DISC}, {IDS_SWITCH_IMAGE, MODE_IMAGE_TO_DISC}};
    for (const auto& s : switches) {
        CString text;
        text.LoadString(s.text);
        // A string that could not be loaded is empty; without the first test it would match an
        // empty switch.
        if (!text.IsEmpty() && text == strSwitch) return s.mode;
    }
    return 0;
}

BOOL ParseStartCommandLine(LPCWSTR lpszCommandLine, StartRequest* request)
{
    CMyCommandLineInfo info;
    AfxParseCommandLineText(info, lpszCommandLine);
    request->params = info.m_params;
    // With a switch present the paths are passed on but do not influence the mode, not even when
    // the switch is unknown.
    if (info.m_bSwitchSeen) {
        request->nMode = ModeFromSwitch(info.GetLastSwitch());
        return TRUE;
    }
    if (info.m_params.size() == 1) {
        const CString& path = info.m_params[0];
        int slash = path.ReverseFind(L'\\');
        int dot = path.ReverseFind(L'.');
        // The dot counts only after the last backslash: in C:\a.b\file the dot is at 4 and the
        // backslash at 6, so there is no extension. With neither character both are -1, which
        // gives none either.
        CString ext = dot > slash ? path.Mid(dot) : CString();
        ext.MakeLower();
        if (ext == L".iso" || ext == L".kvi") {
            request->nMode = MODE_IMAGE_TO_DISC;
        } else if (ext == L".kvp") {
            request->strProjectPath = path;
            request->nMode = MODE_DATA_DISC;
        } else {
            request->nMode = MODE_DATA_DISC;
        }
        return TRUE;
    }
    // Several paths make a data disc whatever their extensions, so two .iso files are taken as
    // plain files.
    if (info.m_params.size() > 1) {
        request->nMode = MODE_DATA_DISC;
        return TRUE;
    }
    return FALSE;
}

CString HandOverPrefix(LPCWSTR lpszCommandLine)
{
    CMyCommandLineInfo info;
    AfxParseCommandLineText(info, lpszCommandLine);
    switch (info.m_bSwitchSeen ? ModeFromSwitch(info.GetLastSwitch()) : 0) {
    case MODE_AUDIO_CD:
        return L"Send To Audio:";
    case MODE_DATA_DISC:
        return L"Send To Data:";
    case MODE_IMAGE_TO_DISC:
        return L"Send To ImgKelvas:";
    default:
        break;
    }
    // Reached without a switch or with an unknown one. An unknown switch or an empty command line
    // leaves the mode at 0, which ends up as the data prefix.
    StartRequest request;
    ParseStartCommandLine(lpszCommandLine, &request);
    if (!request.strProjectPath.IsEmpty()) return L"Data Project:";
    return request.nMode == MODE_IMAGE_TO_DISC ? L"Send To ImgKelvas:" : L"Send To Data:";
}
