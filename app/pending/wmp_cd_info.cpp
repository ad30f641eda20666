// No media-player lookup: every disc reads as one without names.
#include "jobs/wmp_cd_info.h"

WmpCdInfo::WmpCdInfo() = default;
WmpCdInfo::~WmpCdInfo() = default;
DWORD WmpCdInfo::GetCdInfo(wchar_t***, wchar_t***, int) { return 0; }
