// Started by scripts/run --check once the program's main window is up (another process of the
// same Wine session): waits until both panes list every virtual drive of ORV_VIRTUAL_DRIVES and
// no box of the program is open. Exit code 0 when so; prints what it read either way.
#include "resource.h"

#include "uidriver/uidriver.h"

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const wchar_t kTitle[] = L"VORANTE Platterforge";

std::vector<HWND> Descendants(HWND parent, const wchar_t* className, int id)
{
    struct Search {
        const wchar_t* className;
        int id;
        std::vector<HWND> found;
    } search{className, id, {}};
    ::EnumChildWindows(
        parent,
        [](HWND h, LPARAM p) -> BOOL {
            Search* s = reinterpret_cast<Search*>(p);
            wchar_t cls[64] = L"";
            ::GetClassNameW(h, cls, 64);
            if ((!s->className || _wcsicmp(cls, s->className) == 0) && (s->id < 0 || ::GetDlgCtrlID(h) == s->id))
                s->found.push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The item texts of a list view of another process: the item record and the text travel
// through memory of that process, as messages carry no pointer across.
std::vector<std::wstring> RemoteListItems(HWND list)
{
    std::vector<std::wstring> items;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(list, &pid);
    HANDLE process = ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (!process) return items;
    const SIZE_T textChars = 260;
    BYTE* remote = static_cast<BYTE*>(
        ::VirtualAllocEx(process, nullptr, sizeof(LVITEMW) + textChars * sizeof(wchar_t), MEM_COMMIT, PAGE_READWRITE));
    if (remote) {
        const int count = (int)::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
        for (int i = 0; i < count; ++i) {
            LVITEMW item{};
            item.iSubItem = 0;
            item.cchTextMax = (int)textChars;
            item.pszText = reinterpret_cast<wchar_t*>(remote + sizeof(LVITEMW));
            wchar_t text[textChars] = L"";
            SIZE_T done = 0;
            if (!::WriteProcessMemory(process, remote, &item, sizeof item, &done)) break;
            const int n = (int)::SendMessageW(list, LVM_GETITEMTEXTW, i, (LPARAM)remote);
            if (n > 0 && ::ReadProcessMemory(process, remote + sizeof(LVITEMW), text, sizeof text, &done))
                items.push_back(std::wstring(text, wcsnlen(text, textChars)));
            else
                items.push_back(std::wstring());
        }
        ::VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    }
    ::CloseHandle(process);
    return items;
}

std::string Narrow(const std::wstring& s)
{
    std::string out;
    for (wchar_t c : s) out += c < 128 ? char(c) : '?';
    return out;
}

// Drive letters of ORV_VIRTUAL_DRIVES ("D=dvd-writer:dvd+r;E=...").
std::wstring VirtualLetters()
{
    wchar_t value[1024] = L"";
    if (!::GetEnvironmentVariableW(L"ORV_VIRTUAL_DRIVES", value, 1024)) return std::wstring();
    std::wstring letters;
    const std::wstring all = value;
    for (size_t pos = 0; pos < all.size();) {
        size_t end = all.find(L';', pos);
        if (end == std::wstring::npos) end = all.size();
        const std::wstring part = all.substr(pos, end - pos);
        if (part.size() > 1 && part[1] == L'=') letters += (wchar_t)towupper(part[0]);
        pos = end + 1;
    }
    return letters;
}

struct Reading {
    std::vector<std::wstring> headers;             // the panes' drive lines
    std::vector<std::vector<std::wstring>> lists;  // items of each list view of the frame
    std::vector<std::wstring> boxes;               // texts of the program's open dialogs
};

Reading Read(HWND frame, DWORD pid)
{
    Reading r;
    for (int id : {IDC_HEADER_SOURCE_DRIVE, IDC_HEADER_TARGET_DRIVE})
        for (HWND h : Descendants(frame, L"Static", id))
            if (::IsWindowVisible(h)) r.headers.push_back(uidriver::GetText(h));
    for (HWND list : Descendants(frame, WC_LISTVIEWW, -1))
        if (::IsWindowVisible(list)) r.lists.push_back(RemoteListItems(list));
    struct Boxes {
        DWORD pid;
        std::vector<HWND> found;
    } boxes{pid, {}};
    ::EnumWindows(
        [](HWND h, LPARAM p) -> BOOL {
            Boxes* b = reinterpret_cast<Boxes*>(p);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(h, &owner);
            wchar_t cls[64] = L"";
            ::GetClassNameW(h, cls, 64);
            if (owner == b->pid && ::IsWindowVisible(h) && wcscmp(cls, L"#32770") == 0) b->found.push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&boxes));
    for (HWND box : boxes.found) {
        std::wstring text = uidriver::GetText(box);
        for (HWND s : Descendants(box, L"Static", -1)) text += L" | " + uidriver::GetText(s);
        r.boxes.push_back(text);
    }
    return r;
}

// Both panes' lists hold every letter as "(X:)", and no box is open.
bool Complete(const Reading& r, const std::wstring& letters)
{
    if (!r.boxes.empty()) return false;
    int listing = 0;
    for (const std::vector<std::wstring>& items : r.lists) {
        bool all = true;
        for (wchar_t l : letters) {
            const std::wstring tag = std::wstring(L"(") + l + L":)";
            bool found = false;
            for (const std::wstring& item : items) found = found || item.find(tag) != std::wstring::npos;
            all = all && found;
        }
        if (all) ++listing;
    }
    return listing >= 2 && r.headers.size() >= 2;
}

}  // namespace

int main()
{
    const std::wstring letters = VirtualLetters();
    if (letters.empty()) {
        std::printf("ORV_VIRTUAL_DRIVES names no drive\n");
        return 2;
    }
    HWND frame = nullptr;
    Reading reading;
    // At most a minute: the frame is up before this starts; the panes fill in on its idle.
    for (int tries = 0; tries < 240; ++tries) {
        if (!frame || !::IsWindow(frame)) frame = ::FindWindowW(nullptr, kTitle);
        if (frame) {
            DWORD pid = 0;
            ::GetWindowThreadProcessId(frame, &pid);
            reading = Read(frame, pid);
            if (Complete(reading, letters)) break;
        }
        ::Sleep(250);
    }
    std::printf("main window: %s\n", frame ? "found" : "missing");
    for (const std::wstring& h : reading.headers) std::printf("drive line: %s\n", Narrow(h).c_str());
    for (const std::vector<std::wstring>& items : reading.lists) {
        std::string line;
        for (const std::wstring& item : items) line += " [" + Narrow(item) + "]";
        std::printf("list:%s\n", line.c_str());
    }
    for (const std::wstring& b : reading.boxes) std::printf("open box: %s\n", Narrow(b).c_str());
    const bool ok = frame && Complete(reading, letters);
    std::printf("%s: both panes list the drives %s\n", ok ? "OK" : "FAILED", Narrow(letters).c_str());
    std::fflush(stdout);
    return ok ? 0 : 1;
}
