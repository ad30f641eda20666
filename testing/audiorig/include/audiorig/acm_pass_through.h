// The "ACM Wrapper" stand-in: passes any PCM, integer or float, through unchanged and refuses
// compressed audio.
#pragma once

#include "audiorig/stand_in.h"
#include "jobs/dshow/ds_trans_in_place.h"

namespace audiorig {

// The media subtype (and EXTENSIBLE sub-format) that stands for a wave format tag.
GUID WaveSubtype(WORD tag);
// True for uncompressed PCM: format tag 1, or EXTENSIBLE with the PCM sub-format.
bool IsPcmType(const AM_MEDIA_TYPE& mt);
// True for PCM as above and for IEEE float: format tag 3, or EXTENSIBLE with the float sub-format.
bool IsUncompressedType(const AM_MEDIA_TYPE& mt);

class CAcmPassThrough : public dshow::CTransInPlaceFilter {
public:
    CAcmPassThrough();

    HRESULT CheckInputType(const AM_MEDIA_TYPE* mt) override;
    HRESULT Transform(IMediaSample* sample) override;

    // For StandInScope::Register(CLSID_ACMWrapper, ...).
    static HRESULT Create(REFIID riid, void** ppv);

private:
    LiveCount m_live;
};

}  // namespace audiorig
