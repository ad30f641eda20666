/*
 * Decides which audio formats the pass-through filter accepts and lets their samples through
 * untouched. The input check calls the uncompressed test, which asks the PCM test first and then
 * repeats the same steps for float.
 */
#include "audiorig/acm_pass_through.h"

#include <uuids.h>
#include <vfwmsgs.h>

namespace audiorig {

GUID WaveSubtype(WORD tag)
{
    // The tag fills the first field of the standard wave subtype base, so tag 1 gives
    // 00000001-0000-0010-8000-00aa00389b71, equal to MEDIASUBTYPE_PCM.
    return {tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
}

bool IsPcmType(const AM_MEDIA_TYPE& mt)
{
    if (mt.majortype != MEDIATYPE_Audio || mt.formattype != FORMAT_WaveFormatEx || mt.pbFormat == nullptr
        || mt.cbFormat < sizeof(WAVEFORMATEX))
        return false;
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
    if (wf->wFormatTag == WAVE_FORMAT_PCM)
        return mt.subtype == MEDIASUBTYPE_PCM;
    // The larger size must be confirmed before the cast, because SubFormat lies beyond a plain
    // WAVEFORMATEX.
    if (wf->wFormatTag == WAVE_FORMAT_EXTENSIBLE && mt.cbFormat >= sizeof(WAVEFORMATEXTENSIBLE)) {
        const auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(mt.pbFormat);
        return ext->SubFormat == WaveSubtype(WAVE_FORMAT_PCM);
    }
    return false;
}

bool IsUncompressedType(const AM_MEDIA_TYPE& mt)
{
    if (IsPcmType(mt))
        return true;
    if (mt.majortype != MEDIATYPE_Audio || mt.formattype != FORMAT_WaveFormatEx || mt.pbFormat == nullptr
        || mt.cbFormat < sizeof(WAVEFORMATEX))
        return false;
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
    if (wf->wFormatTag == WAVE_FORMAT_IEEE_FLOAT)
        return mt.subtype == MEDIASUBTYPE_IEEE_FLOAT;
    if (wf->wFormatTag == WAVE_FORMAT_EXTENSIBLE && mt.cbFormat >= sizeof(WAVEFORMATEXTENSIBLE)) {
        const auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(mt.pbFormat);
        return ext->SubFormat == WaveSubtype(WAVE_FORMAT_IEEE_FLOAT);
    }
    return false;
}

CAcmPassThrough::CAcmPassThrough() : CTransInPlaceFilter(CLSID_ACMWrapper)
{
}

HRESULT CAcmPassThrough::CheckInputType(const AM_MEDIA_TYPE* mt)
{
    return IsUncompressedType(*mt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAcmPassThrough::Transform(IMediaSample*)
{
    // Returning S_OK without touching the sample passes it on as received.
    return S_OK;
}

HRESULT CAcmPassThrough::Create(REFIID riid, void** ppv)
{
    auto* filter = dshow::CreateObject<CAcmPassThrough>();
    HRESULT hr = filter->QueryInterface(riid, ppv);
    // Drops the creating reference, so after a successful query the caller's reference keeps the
    // filter alive.
    filter->Release();
    return hr;
}

}  // namespace audiorig
