// The two filters of the audio conversion graph that the program brings itself, reached by class
// identifier: the progress monitor and the WAV converter.
#pragma once

#include <windows.h>
#include <objbase.h>

// {76C6522B-124B-40CB-A0B9-831D946D202C}
extern const CLSID CLSID_VorProgressMonitor;
// {777B3831-F9CF-4F26-A534-49B5812C29CA}
extern const CLSID CLSID_VorWavConverter;
// {7A6B3E9C-8820-418C-AA5F-921F8749C182}
extern const IID IID_IConvertProgress;

// How many bytes of the stream have passed the progress monitor.
struct IConvertProgress : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetPosition(ULONG* position) = 0;
};

namespace filters {

// Registers both class factories for this apartment (the UI thread's); the cookies for Revoke.
struct ConversionFilterCookies {
    DWORD monitor = 0;
    DWORD converter = 0;
};
HRESULT RegisterConversionFilters(ConversionFilterCookies* cookies);
void RevokeConversionFilters(ConversionFilterCookies* cookies);

// Creates the filters directly, as their class factories do.
HRESULT CreateProgressMonitor(REFIID riid, void** ppv);
HRESULT CreateWavConverter(REFIID riid, void** ppv);

}  // namespace filters
