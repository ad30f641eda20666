#include "jobs/temp_wav_name.h"

namespace {
constexpr int kMaxNameSuffix = 9999;
}

CString MakeTempWavName(const CString& strFolder, const SYSTEMTIME& time,
                        const std::function<bool(const CString&)>& exists)
{
    CString stamp;
    stamp.Format(L"%s%d%02d%02d%02d%02d%02d%d", strFolder.GetString(), time.wYear, time.wMonth, time.wDay,
                 time.wHour, time.wMinute, time.wSecond, time.wDayOfWeek + 1);
    // The engine creates its output anew and deletes it when a rip fails: a name already taken
    // (a track ripped within the same second) would cost that file.
    for (int suffix = 0; suffix <= kMaxNameSuffix; ++suffix) {
        CString name = stamp;
        if (suffix > 0)
            name.AppendFormat(L"_%d", suffix);
        name += L".wav";
        if (name.GetLength() >= MAX_PATH)
            return CString();
        if (!exists(name))
            return name;
    }
    return CString();
}
