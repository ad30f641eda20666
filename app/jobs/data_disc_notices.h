// Notices of the data-disc mode that show a text or ask one question: the list of source files
// that cannot be read, the DVD-R DL note, the append-merge question and the project question.
// None calls the engine; each returns the button pressed.
#pragma once
#include "afxwin.h"

#include "resource.h"

#include <vector>

struct tagERRORFILEPARAM {
    CString strSourcePath;  // on the computer
    CString strTargetPath;  // "X:\" and the path on the disc
    CString strError;
};

class CDataFileErrorDlg : public CDialog {
public:
    enum { IDD = IDD_DATA_FILE_ERROR };
    explicit CDataFileErrorDlg(CWnd* pParent = nullptr);

    // Appends a copy; 1 when the entry is in the list.
    int AddEntry(const tagERRORFILEPARAM& entry);
    // An empty list is not shown at all.
    int GetCount() const { return static_cast<int>(m_entries.size()); }
    const tagERRORFILEPARAM& GetEntry(int index) const { return m_entries[static_cast<size_t>(index)]; }

protected:
    BOOL OnInitDialog() override;

    std::vector<tagERRORFILEPARAM> m_entries;
};

class CDataFormat4Dlg : public CDialog {
public:
    enum { IDD = IDD_DATA_FORMAT4 };
    explicit CDataFormat4Dlg(CWnd* pParent = nullptr);
};

class CDataImgMargeDlg : public CDialog {
public:
    enum { IDD = IDD_DATA_IMG_MERGE };
    explicit CDataImgMargeDlg(CWnd* pParent = nullptr);

    int m_nAlwaysMerge = 0;  // 1 when the box was ticked as Yes was pressed

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
};

class CDataProjectCtlDlg : public CDialog {
public:
    enum { IDD = IDD_DATA_PROJECT_CTL };
    explicit CDataProjectCtlDlg(CWnd* pParent = nullptr);

    int m_bAppendableDisc = 0;  // set before showing: the texts speak of the disc in the drive
    CString m_strText1;
    CString m_strText2;

protected:
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
};
