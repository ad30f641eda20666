// The name of a temporary WAV file of an audio CD, shared by the rip and the conversion.
#pragma once
#include "afxwin.h"

#include <functional>

// In folder (which ends in a backslash): the time stamp year, month, day, hour, minute, second
// and weekday (1 = Sunday), then "_1", "_2" ... while exists says a file of that name is there.
// Empty when the path would not fit MAX_PATH.
CString MakeTempWavName(const CString& strFolder, const SYSTEMTIME& time,
                        const std::function<bool(const CString&)>& exists);
