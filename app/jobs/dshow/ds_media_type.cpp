/*
 * Copies, frees and compares media type records, whose format block and unknown need explicit
 * ownership. CopyMediaType and FreeMediaType do the work; the Create and Delete pair adds a heap
 * record around them, and CMediaType ties them to an object's lifetime.
 */
#include "jobs/dshow/ds_media_type.h"

#include <mmreg.h>
#include <uuids.h>

#include <cstring>

namespace dshow {

HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src)
{
    *dst = *src;
    // Cleared right after the plain struct copy, so that a failed allocation does not leave dst
    // pointing at the block src owns.
    dst->pbFormat = nullptr;
    dst->cbFormat = 0;
    if (src->cbFormat != 0 && src->pbFormat != nullptr) {
        dst->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src->cbFormat));
        if (dst->pbFormat == nullptr) {
            // No reference has been taken yet, so the pointer must not stay for a later
            // FreeMediaType to release.
            dst->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
        dst->cbFormat = src->cbFormat;
    }
    if (dst->pUnk != nullptr)
        dst->pUnk->AddRef();
    return S_OK;
}

void FreeMediaType(AM_MEDIA_TYPE& mt)
{
    if (mt.pbFormat != nullptr)
        CoTaskMemFree(mt.pbFormat);
    if (mt.pUnk != nullptr)
        mt.pUnk->Release();
    std::memset(&mt, 0, sizeof mt);
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src)
{
    auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (mt == nullptr)
        return nullptr;
    if (FAILED(CopyMediaType(mt, src))) {
        // The failed copy holds nothing, so freeing the record alone is enough.
        CoTaskMemFree(mt);
        return nullptr;
    }
    return mt;
}

void DeleteMediaType(AM_MEDIA_TYPE* mt)
{
    if (mt == nullptr)
        return;
    FreeMediaType(*mt);
    CoTaskMemFree(mt);
}

bool SameMediaType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b)
{
    // Equal lengths are settled here, which lets the memcmp below use either one.
    if (a.majortype != b.majortype || a.subtype != b.subtype || a.formattype != b.formattype
        || a.cbFormat != b.cbFormat)
        return false;
    return a.cbFormat == 0 || std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

bool MatchesPartialType(const AM_MEDIA_TYPE& full, const AM_MEDIA_TYPE* partial)
{
    if (partial == nullptr)
        return true;
    if (partial->majortype != GUID_NULL && partial->majortype != full.majortype)
        return false;
    if (partial->subtype != GUID_NULL && partial->subtype != full.subtype)
        return false;
    if (partial->formattype != GUID_NULL) {
        if (partial->formattype != full.formattype)
            return false;
        // The format bytes count only if the partial type names a format type and brings a block;
        // the length test comes first to keep memcmp within both blocks.
        if (partial->cbFormat != 0
            && (partial->cbFormat != full.cbFormat
                || std::memcmp(partial->pbFormat, full.pbFormat, full.cbFormat) != 0))
            return false;
    }
    return true;
}

CMediaType::CMediaType() : AM_MEDIA_TYPE()
{
}

// The base is zeroed first because Set frees whatever the object holds.
CMediaType::CMediaType(const CMediaType& other) : AM_MEDIA_TYPE()
{
    Set(other);
}

CMediaType& CMediaType::operator=(const CMediaType& other)
{
    if (this != &other)
        Set(other);
    return *this;
}

CMediaType::~CMediaType()
{
    FreeMediaType(*this);
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& src)
{
    // Copying before freeing keeps the old type intact when memory runs out. The base assignment
    // then moves the pointers over without a second deep copy.
    AM_MEDIA_TYPE copy;
    HRESULT hr = CopyMediaType(&copy, &src);
    if (FAILED(hr))
        return hr;
    FreeMediaType(*this);
    *static_cast<AM_MEDIA_TYPE*>(this) = copy;
    return S_OK;
}

void CMediaType::Clear()
{
    FreeMediaType(*this);
}

// The result points into this object's own block and dies with the next successful Set, Clear or
// destruction.
const WAVEFORMATEX* CMediaType::WaveFormat() const
{
    if (formattype != FORMAT_WaveFormatEx || pbFormat == nullptr || cbFormat < sizeof(WAVEFORMATEX))
        return nullptr;
    return reinterpret_cast<const WAVEFORMATEX*>(pbFormat);
}

}  // namespace dshow
