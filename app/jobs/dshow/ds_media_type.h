// Media type records owned by the filter base: copies that free their format block.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <strmif.h>

namespace dshow {

// Deep copy of src into dst (dst is overwritten without being freed first).
HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src);
// Frees the format block and the unknown a media type holds, leaving the record empty.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// A CoTaskMem copy, as IEnumMediaTypes::Next hands out; null when out of memory.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src);
// Frees a record made by CreateMediaType (or by another filter's enumerator).
void DeleteMediaType(AM_MEDIA_TYPE* mt);
// Same major type, subtype, format type and format bytes.
bool SameMediaType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);
// True when every GUID a partial type names (not GUID_NULL) matches the full type.
bool MatchesPartialType(const AM_MEDIA_TYPE& full, const AM_MEDIA_TYPE* partial);

// An AM_MEDIA_TYPE that owns its format block.
class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();
    CMediaType(const CMediaType& other);
    CMediaType& operator=(const CMediaType& other);
    ~CMediaType();

    HRESULT Set(const AM_MEDIA_TYPE& src);
    void Clear();
    bool IsEmpty() const { return majortype == GUID_NULL; }
    // The format block as a WAVEFORMATEX when it is one and is long enough; null otherwise.
    const WAVEFORMATEX* WaveFormat() const;
};

}  // namespace dshow
