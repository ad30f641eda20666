// Project files: a data disc's files and empty folders with their sources, and its label.
//
// UTF-16LE without byte-order mark (written and read) or ANSI (read only):
//   "VORANTE PLATTERFORGE PROJECTFILE    \r\n" "1.0.0.0 \r\n" ":VolumeLabel" NUL ' ' label "\r\n"
//   then per file "source\tdisc path\r\n" and per empty folder "source|\tdisc path|\r\n".
// Loading checks the header and the label on the caller's thread; the lines are read, checked
// as a whole and only then added on a worker, so that a damaged file adds nothing.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/replacing_file.h"
#include "datadisc/datadisk.h"
#include "datadisc/datadisk_add.h"
#include "progress/progress.h"

namespace orv {
namespace {

const char kHeaderLine[] = "VORANTE PLATTERFORGE PROJECTFILE    \r\n";
const char kVersionLine[] = "1.0.0.0 \r\n";
const char kLabelToken[] = ":VolumeLabel";
constexpr size_t kHeaderChars = 38;
constexpr size_t kVersionChars = 10;
static_assert(sizeof kHeaderLine - 1 == kHeaderChars, "header line");
static_assert(sizeof kVersionLine - 1 == kVersionChars, "version line");

constexpr size_t kTokenBufferChars = 40;
constexpr size_t kMaxLabelLineUtf16 = 39;  // characters before the line feed, CR counted
constexpr size_t kMaxLabelLineAnsi = 79;   // bytes
constexpr size_t kMaxFieldUtf16 = 259;     // characters of a source or disc path field
constexpr size_t kMaxFieldAnsi = 519;      // bytes
// A project file is text of at most a few megabytes per ten thousand files.
constexpr uint64_t kMaxProjectBytes = 256ull << 20;

// ---- Saving -------------------------------------------------------------------------------------
void AppendAscii(std::wstring& out, const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) out += static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
}

// Depth first, a folder's descendants before its next sibling; folders with children give no
// line of their own.
uint32_t AppendLines(const DatadiskNode* first, std::wstring& out)
{
    for (const DatadiskNode* n = first; n; n = n->next) {
        if (n->firstChild) {
            if (const uint32_t rc = AppendLines(n->firstChild, out)) return rc;
            continue;
        }
        if (n->findData.dwFileAttributes & ORV_ATTR_IMPORTED) return ORV_ERR_IMPORTED_NODE;
        out += n->sourcePath;
        if (n->IsFolder()) out += L'|';
        out += L'\t';
        out += n->discPath;
        if (n->IsFolder()) out += L'|';
        out += L"\r\n";
    }
    return 0;
}

bool WriteText(HANDLE file, const std::wstring& text)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
    size_t left = text.size() * sizeof(wchar_t);
    while (left > 0) {
        const DWORD chunk = left > (1u << 20) ? (1u << 20) : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(file, bytes, chunk, &written, nullptr) || written != chunk) return false;
        bytes += chunk;
        left -= chunk;
    }
    return true;
}

uint32_t SaveProject(Datadisk* disc, const wchar_t* path)
{
    if (!disc->root) return ORV_ERR_NOT_FOUND;
    std::wstring header, lines;
    uint32_t result;
    try {
        AppendAscii(header, kHeaderLine, kHeaderChars);
        AppendAscii(header, kVersionLine, kVersionChars);
        AppendAscii(header, kLabelToken, sizeof kLabelToken - 1);
        header += L'\0';
        header += L' ';
        header += disc->volumeLabel;
        header += L"\r\n";
        result = AppendLines(disc->root, lines);
    } catch (const std::bad_alloc&) {
        return ORV_ERR_OUT_OF_MEMORY;
    }
    ReplacingFile file;
    if (const uint32_t rc = file.Open(path)) return rc;
    // The lines before an imported node are written all the same; a failed write keeps the
    // previous project file.
    if (!WriteText(file.Handle(), header) || !WriteText(file.Handle(), lines)) return ORV_ERR_WRITE_FILE;
    const uint32_t committed = file.Commit();
    return committed != ORV_OK ? committed : result;
}

// ---- Reading ------------------------------------------------------------------------------------
enum class Form { Utf16, Ansi };

// The file's text as code units: UTF-16 characters, or the bytes of the ANSI form.
struct ProjectText {
    Form form;
    std::vector<uint16_t> units;
    bool oddByte = false;  // a UTF-16 file cut in the middle of a character
};

std::wstring Convert(const ProjectText& text, size_t begin, size_t end)
{
    if (end <= begin) return std::wstring();
    if (text.form == Form::Utf16) return std::wstring(text.units.begin() + begin, text.units.begin() + end);
    std::string bytes(text.units.begin() + begin, text.units.begin() + end);
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), &out[0], n);
    return out;
}

bool MatchesAscii(const ProjectText& text, size_t at, const char* ascii, size_t length)
{
    if (text.units.size() < at + length) return false;
    for (size_t i = 0; i < length; ++i)
        if (text.units[at + i] != static_cast<unsigned char>(ascii[i])) return false;
    return true;
}

uint32_t ReadProjectFile(const wchar_t* path, ProjectText& text)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ORV_ERR_CREATE_FILE;
    std::vector<uint8_t> bytes;
    uint32_t rc = ORV_OK;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) {
        rc = ORV_ERR_READ_FILE;
    } else if (static_cast<uint64_t>(size.QuadPart) > kMaxProjectBytes) {
        rc = ORV_ERR_BAD_FORMAT;
    } else {
        try {
            bytes.resize(static_cast<size_t>(size.QuadPart));
        } catch (const std::bad_alloc&) {
            rc = ORV_ERR_OUT_OF_MEMORY;
        }
        size_t got = 0;
        while (rc == ORV_OK && got < bytes.size()) {
            DWORD n = 0;
            const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - got, 1u << 20));
            if (!ReadFile(file, bytes.data() + got, want, &n, nullptr)) rc = ORV_ERR_READ_FILE;
            if (n == 0) break;
            got += n;
        }
        bytes.resize(got);
    }
    CloseHandle(file);
    if (rc != ORV_OK) return rc;

    // The form is told by the header line alone.
    bool utf16 = bytes.size() >= 2 * kHeaderChars;
    for (size_t i = 0; utf16 && i < kHeaderChars; ++i)
        utf16 = bytes[2 * i] == static_cast<uint8_t>(kHeaderLine[i]) && bytes[2 * i + 1] == 0;
    bool ansi = !utf16 && bytes.size() >= kHeaderChars && std::memcmp(bytes.data(), kHeaderLine, kHeaderChars) == 0;
    if (!utf16 && !ansi) return ORV_ERR_BAD_FORMAT;
    try {
        text.form = utf16 ? Form::Utf16 : Form::Ansi;
        if (utf16) {
            text.units.resize(bytes.size() / 2);
            for (size_t i = 0; i < text.units.size(); ++i)
                text.units[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
            text.oddByte = (bytes.size() & 1) != 0;
        } else {
            text.units.assign(bytes.begin(), bytes.end());
        }
    } catch (const std::bad_alloc&) {
        return ORV_ERR_OUT_OF_MEMORY;
    }
    return ORV_OK;
}

struct LabelLine {
    bool present = false;  // false when the file ends before the label's line feed
    std::wstring label;
    size_t linesStart = 0;
};

// The header, the version and the label line.
uint32_t ParseHead(const ProjectText& text, LabelLine& head)
{
    if (!MatchesAscii(text, 0, kHeaderLine, kHeaderChars) ||
        !MatchesAscii(text, kHeaderChars, kVersionLine, kVersionChars))
        return ORV_ERR_BAD_FORMAT;
    const auto& u = text.units;
    size_t at = kHeaderChars + kVersionChars;
    const size_t tokenStart = at;
    while (at < u.size() && u[at] != L' ') {
        if (u[at] == L'\n' || at - tokenStart + 1 >= kTokenBufferChars) return ORV_ERR_BAD_FORMAT;
        ++at;
    }
    if (at >= u.size()) return ORV_ERR_BAD_FORMAT;
    // The token with or without its NUL.
    const size_t tokenLength = at - tokenStart;
    const size_t nameLength = sizeof kLabelToken - 1;
    const bool tokenOk = MatchesAscii(text, tokenStart, kLabelToken, nameLength) &&
                         (tokenLength == nameLength || (tokenLength == nameLength + 1 && u[at - 1] == 0));
    if (!tokenOk) return ORV_ERR_BAD_FORMAT;
    ++at;

    const size_t labelStart = at;
    const size_t limit = text.form == Form::Utf16 ? kMaxLabelLineUtf16 : kMaxLabelLineAnsi;
    while (at < u.size() && u[at] != L'\n') {
        if (at - labelStart + 1 > limit) return ORV_ERR_INVALID_PARAMETER;
        ++at;
    }
    if (at >= u.size()) {
        head.present = false;
        head.linesStart = u.size();
        return ORV_OK;
    }
    size_t labelEnd = at;
    if (labelEnd > labelStart && u[labelEnd - 1] == L'\r') --labelEnd;
    try {
        head.label = Convert(text, labelStart, labelEnd);
    } catch (const std::bad_alloc&) {
        return ORV_ERR_OUT_OF_MEMORY;
    }
    if (head.label.size() > kMaxLabelChars) return ORV_ERR_NAME_TOO_LONG;
    if (!CheckVolumeLabel(head.label.c_str())) return ORV_ERR_INVALID_PARAMETER;
    head.present = true;
    head.linesStart = at + 1;
    return ORV_OK;
}

struct ProjectLine {
    std::wstring source;
    std::wstring discPath;
    bool emptyFolder;
};

// Sources may name files and folders of the computer only: no wildcards, no device namespaces.
uint32_t ValidateSource(const std::wstring& source)
{
    if (source.empty()) return 0;
    if (source.compare(0, 4, L"\\\\.\\") == 0 || source.compare(0, 4, L"\\\\?\\") == 0 ||
        source.compare(0, 4, L"\\??\\") == 0)
        return ORV_ERR_INVALID_PARAMETER;
    for (wchar_t c : source)
        if (c < 0x20 || std::wcschr(L"*?|<>\"", c)) return ORV_ERR_INVALID_PARAMETER;
    return 0;
}

bool EndsWithBar(const std::wstring& s) { return !s.empty() && s.back() == L'|'; }

// Every line of the file, checked. On a bad line the result names it in the error paths.
uint32_t ParseLines(Datadisk* disc, const ProjectText& text, size_t at, std::vector<ProjectLine>& lines)
{
    const auto& u = text.units;
    const size_t limit = text.form == Form::Utf16 ? kMaxFieldUtf16 : kMaxFieldAnsi;
    while (at < u.size()) {
        const size_t sourceStart = at;
        while (at < u.size() && u[at] != L'\t') {
            if (u[at] == L'\n') {  // a line without its separator
                SetErrorPaths(disc, Convert(text, sourceStart, at).c_str(), L"");
                return ORV_ERR_BAD_FORMAT;
            }
            if (at - sourceStart + 1 > limit) {
                SetErrorPaths(disc, Convert(text, sourceStart, at).c_str(), L"");
                return ORV_ERR_INVALID_PARAMETER;
            }
            ++at;
        }
        const size_t sourceEnd = at;
        if (at >= u.size()) {  // cut off: a line whose end is missing is not guessed at
            SetErrorPaths(disc, Convert(text, sourceStart, sourceEnd).c_str(), L"");
            return ORV_ERR_BAD_FORMAT;
        }
        ++at;
        const size_t discStart = at;
        while (at < u.size() && !(u[at] == L'\r' && at + 1 < u.size() && u[at + 1] == L'\n')) {
            if (at - discStart + 1 > limit) {
                SetErrorPaths(disc, Convert(text, sourceStart, sourceEnd).c_str(), Convert(text, discStart, at).c_str());
                return ORV_ERR_INVALID_PARAMETER;
            }
            ++at;
        }
        ProjectLine line{Convert(text, sourceStart, sourceEnd), Convert(text, discStart, at), false};
        if (at >= u.size()) {
            SetErrorPaths(disc, line.source.c_str(), line.discPath.c_str());
            return ORV_ERR_BAD_FORMAT;
        }
        at += 2;
        if (EndsWithBar(line.source) && EndsWithBar(line.discPath)) {
            line.source.pop_back();
            line.discPath.pop_back();
            line.emptyFolder = true;
        }
        uint32_t rc = ValidateSource(line.source);
        if (rc == 0) rc = ValidateDiscPath(line.discPath.c_str(), line.discPath.size());
        if (rc != 0) {
            SetErrorPaths(disc, line.source.c_str(), line.discPath.c_str());
            return rc;
        }
        lines.push_back(std::move(line));
    }
    if (text.oddByte) return ORV_ERR_BAD_FORMAT;
    return ORV_OK;
}

// The load worker: checks every line, then sets the label and adds the lines in their order.
uint32_t LoadLines(Datadisk* disc, const ProjectText& text, const LabelLine& head, FileProgressObject* fp)
{
    std::vector<ProjectLine> lines;
    uint32_t result;
    try {
        result = ParseLines(disc, text, head.linesStart, lines);
    } catch (const std::bad_alloc&) {
        result = ORV_ERR_OUT_OF_MEMORY;
    }
    if (result != ORV_OK) return result;
    if (head.present) std::wcscpy(disc->volumeLabel, head.label.c_str());

    for (const ProjectLine& line : lines) {
        DatadiskNode* folder = nullptr;
        if (!WalkFolderPath(disc, line.discPath.c_str(), &folder)) {
            result = disc->lastError;  // the line is skipped, the load goes on
            continue;
        }
        AddResult added;
        if (!line.emptyFolder) {
            added = AddItem(disc, line.source.c_str(), line.discPath.c_str(), fp, folder);
        } else if (!line.source.empty()) {
            added = AddFolderTree(disc, line.source.c_str(), line.discPath.c_str(), fp, folder);
        } else {
            const wchar_t* slash = std::wcsrchr(line.discPath.c_str(), L'\\');
            added = AddEmptyFolder(disc, slash ? slash + 1 : line.discPath.c_str(), fp, folder);
        }
        if (added.outcome == AddOutcome::Cancelled || disc->lastError == ORV_ERR_CANCELLED) return ORV_ERR_CANCELLED;
        // An item that could not be added makes the load's result: it is not reported as loaded.
        if (added.outcome == AddOutcome::Failed) result = disc->lastError;
    }
    return result;
}

uint32_t FileNameCheck(const wchar_t* path)
{
    return CheckIllegalCharacters(PathFileName(path));
}

}  // namespace
}  // namespace orv

using namespace orv;

// ---- Exports ------------------------------------------------------------------------------------
ORV_API unsigned long ORV_CALL MST_SaveProjectDatadisk(HDATADISK disk, HFILEPROGRESS fileProgress, const wchar_t* path)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    if (!path || path == ORV_INVALID_HANDLE_VALUE) return Fail(disc, ORV_ERR_INVALID_PARAMETER);
    if (FileNameCheck(path)) return Fail(disc, ORV_ERR_ILLEGAL_CHARACTER);
    FileProgressObject* fp = nullptr;
    if (ResolveFileProgress(fileProgress, &fp) != ORV_OK) return ORV_ERR_INVALID_HANDLE;
    disc->lastError = ORV_OK;
    const uint32_t result = SaveProject(disc, path);
    if (result != ORV_OK) Fail(disc, result);
    CompleteFileJob(fp, static_cast<LONG_PTR>(result));
    return result;
}

ORV_API unsigned long ORV_CALL MST_LoadProjectDatadisk(HDATADISK disk, HFILEPROGRESS fileProgress, const wchar_t* path)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    if (!path || path == ORV_INVALID_HANDLE_VALUE) return Fail(disc, ORV_ERR_INVALID_PARAMETER);
    if (FileNameCheck(path)) return Fail(disc, ORV_ERR_ILLEGAL_CHARACTER);
    FileProgressObject* fp = nullptr;
    if (ResolveFileProgress(fileProgress, &fp) != ORV_OK) return ORV_ERR_INVALID_HANDLE;

    std::shared_ptr<ProjectText> text;
    std::shared_ptr<LabelLine> head;
    try {
        text = std::make_shared<ProjectText>();
        head = std::make_shared<LabelLine>();
    } catch (const std::bad_alloc&) {
        return Fail(disc, ORV_ERR_OUT_OF_MEMORY);
    }
    if (const uint32_t rc = ReadProjectFile(path, *text)) return Fail(disc, rc);
    if (const uint32_t rc = ParseHead(*text, *head)) return Fail(disc, rc);
    disc->lastError = ORV_OK;
    const DiscJobHold hold(disc);
    const uint32_t rc = StartFileJob(fp, [disc, fp, text, head, hold]() -> LONG_PTR {
        const uint32_t result = LoadLines(disc, *text, *head, fp);
        if (result != ORV_OK) Fail(disc, result);
        return result;
    });
    if (rc != ORV_OK) return Fail(disc, rc);
    return ORV_OK;
}
