// Figures for the conversion graph (a benchmark, not a test): one MP3 through ConvertToWav with
// the audio rig's reader, and as reference the same reader and MP3 decoder DMO into a null
// renderer. Prints both wall times and their ratio; the conversion should be limited by
// decoding. The machine may be busy with other work, so the two run side by side in several
// rounds, in turns first, and the ratio printed is the median of the rounds' own ratios.
//   conversion_bench <file.mp3> <output folder> [rounds, default 3]
#include "audiorig/acm_pass_through.h"
#include "audiorig/stand_in.h"
#include "audiorig/wm_reader.h"
#include "jobs/directshow_filter.h"
#include "jobs/filters/conversion_filters.h"

#include <dmodshow.h>
#include <dshow.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const CLSID kMp3Dmo = {0xbbeea841, 0x0a63, 0x4f52, {0xa7, 0xab, 0xa9, 0xb3, 0xa8, 0x4e, 0xd3, 0x8a}};
const CLSID kDmoWrapper = {0x94297043, 0xbd82, 0x4dfd, {0xb0, 0xde, 0x81, 0x77, 0x73, 0x9c, 0x6d, 0x20}};
const IID kIDMOWrapperFilter = {0x52d6f586, 0x9f0f, 0x4824, {0x8f, 0xc8, 0xe3, 0x2c, 0xa0, 0x49, 0x30, 0xc2}};
const GUID kAudioDecoderCategory = {0x57f2db8b, 0xe6bb, 0x4513, {0x9d, 0x43, 0xdc, 0xd2, 0xa6, 0x59, 0x31, 0x25}};
const CLSID kNullRenderer = {0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
// Both graphs announce their events with this message, and WaitForEnd looks for nothing else.
constexpr UINT kGraphMessage = WM_APP + 1;

// Divides the tick difference by the counter frequency: 25,000,000 ticks at 10,000,000 per second
// give 2.5.
double Seconds(LARGE_INTEGER from, LARGE_INTEGER to)
{
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return double(to.QuadPart - from.QuadPart) / double(f.QuadPart);
}

HWND MakeWindow()
{
    // A message-only window is never shown, yet it can receive the graph's notifications.
    return ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

// Pumps until the graph message comes and take() has seen the end; the end's event code.
template <class Take>
long WaitForEnd(Take take)
{
    MSG msg;
    for (;;) {
        // Zero is WM_QUIT and -1 an error; either ends the wait with code 0, which is none of the
        // end events.
        if (::GetMessageW(&msg, nullptr, 0, 0) <= 0)
            return 0;
        // The message merely says that events are waiting. If take() finds no end among them, the
        // loop goes on pumping.
        if (msg.message == kGraphMessage) {
            long code = 0;
            if (take(&code))
                return code;
        }
        ::DispatchMessageW(&msg);
    }
}

// Events other than these four are drained and freed by the callers but do not end the wait.
bool IsEnd(long code) { return code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT || code == EC_STREAM_ERROR_STOPPED; }

// Returns the wall time from before the converter is built until its graph has stopped, or -1 if
// no conversion started. In that case *end is not written and keeps the caller's 0.
double ConvertThroughGraph(const wchar_t* source, const wchar_t* folder, long* end)
{
    HWND window = MakeWindow();
    LARGE_INTEGER t0, t1;
    ::QueryPerformanceCounter(&t0);
    CDirectShowFilter converter;
    // The window is set before ConvertToWav, so that the events of the conversion have somewhere
    // to be announced.
    converter.SetNotifyWindow(window, kGraphMessage);
    const CString out = converter.ConvertToWav(source, folder);
    if (out.IsEmpty()) {
        ::DestroyWindow(window);
        return -1;
    }
    *end = WaitForEnd([&](long* code) {
        long c;
        LONG_PTR p1, p2;
        // One message may stand for several queued events, so the queue is read until it is empty
        // or an end turns up.
        while (converter.GetEvent(&c, &p1, &p2, 0)) {
            // The parameters are released before the code is tested; c is a plain number and stays
            // valid.
            converter.FreeEventParams(c, p1, p2);
            if (IsEnd(c)) {
                *code = c;
                return true;
            }
        }
        return false;
    });
    // Stopping counts towards the time here as it does in DecodeToNull, which keeps the two
    // figures comparable.
    converter.StopGraph();
    ::QueryPerformanceCounter(&t1);
    ::DestroyWindow(window);
    std::wprintf(L"converted: %ls\n", out.GetString());
    ::DeleteFileW(out);
    return Seconds(t0, t1);
}

// Builds reader, decoder and null renderer by hand and times building, running and stopping. Every
// step depends on hr, so the first failure skips the rest, is printed with its code, and leaves
// the result at -1.
double DecodeToNull(const wchar_t* source, long* end)
{
    // The pointers start as null so that the release loop at the end can tell which ones were
    // obtained.
    IGraphBuilder* graph = nullptr;
    IMediaControl* control = nullptr;
    IMediaEventEx* events = nullptr;
    IBaseFilter *reader = nullptr, *decoder = nullptr, *sink = nullptr;
    IFileSourceFilter* load = nullptr;
    IDMOWrapperFilter* wrapper = nullptr;
    double seconds = -1;
    HWND window = MakeWindow();
    LARGE_INTEGER t0, t1;
    ::QueryPerformanceCounter(&t0);
    HRESULT hr = ::CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                    reinterpret_cast<void**>(&graph));
    if (SUCCEEDED(hr))
        hr = graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    if (SUCCEEDED(hr))
        hr = graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));
    // While wmain's scope lasts, the audio rig's reader is registered under this CLSID, and the
    // conversion runs under the same registration.
    if (SUCCEEDED(hr))
        hr = CDirectShowFilter::AddFilterByCLSID(graph, CLSID_WMAsfReader, L"WM ASF Reader", &reader);
    if (SUCCEEDED(hr))
        hr = reader->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&load));
    // The file is loaded before the pins are connected, since the stream format offered downstream
    // depends on it.
    if (SUCCEEDED(hr))
        hr = load->Load(source, nullptr);
    if (SUCCEEDED(hr))
        hr = ::CoCreateInstance(kDmoWrapper, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&decoder));
    if (SUCCEEDED(hr))
        hr = decoder->QueryInterface(kIDMOWrapperFilter, reinterpret_cast<void**>(&wrapper));
    // The wrapper has no decoder of its own until Init names one, and its pins come from that DMO.
    // Init must therefore precede ConnectFilters.
    if (SUCCEEDED(hr))
        hr = wrapper->Init(kMp3Dmo, kAudioDecoderCategory);
    if (SUCCEEDED(hr))
        hr = graph->AddFilter(decoder, L"MP3 Decoder DMO");
    if (SUCCEEDED(hr))
        hr = CDirectShowFilter::ConnectFilters(graph, reader, decoder);
    if (SUCCEEDED(hr))
        hr = CDirectShowFilter::AddFilterByCLSID(graph, kNullRenderer, L"Null Renderer", &sink);
    if (SUCCEEDED(hr))
        hr = CDirectShowFilter::ConnectFilters(graph, decoder, sink);
    // Set before Run, so that even a very short file cannot end before the window is known to the
    // graph.
    if (SUCCEEDED(hr))
        hr = events->SetNotifyWindow(reinterpret_cast<OAHWND>(window), kGraphMessage, 0);
    if (SUCCEEDED(hr)) {
        // No clock: the reference runs as fast as it decodes, as the conversion does.
        IMediaFilter* timing = nullptr;
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&timing)))) {
            timing->SetSyncSource(nullptr);
            timing->Release();
        }
        // Run may return S_FALSE while the graph is still changing state; SUCCEEDED accepts that
        // as a start.
        hr = control->Run();
    }
    if (SUCCEEDED(hr)) {
        *end = WaitForEnd([&](long* code) {
            long c;
            LONG_PTR p1, p2;
            // With a timeout of 0 GetEvent does not wait: an empty queue gives a failure code, and
            // the pump takes over again.
            while (events->GetEvent(&c, &p1, &p2, 0) == S_OK) {
                events->FreeEventParams(c, p1, p2);
                if (IsEnd(c)) {
                    *code = c;
                    return true;
                }
            }
            return false;
        });
        control->Stop();
        ::QueryPerformanceCounter(&t1);
        seconds = Seconds(t0, t1);
    } else {
        std::wprintf(L"reference graph: 0x%08lX\n", static_cast<unsigned long>(hr));
    }
    // Runs after success and failure alike. The casts bring the different interface types into one
    // list, and the graph itself is released last.
    for (IUnknown* p : {static_cast<IUnknown*>(wrapper), static_cast<IUnknown*>(load), static_cast<IUnknown*>(sink),
                        static_cast<IUnknown*>(decoder), static_cast<IUnknown*>(reader), static_cast<IUnknown*>(events),
                        static_cast<IUnknown*>(control), static_cast<IUnknown*>(graph)})
        if (p)
            p->Release();
    ::DestroyWindow(window);
    return seconds;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        std::fwprintf(stderr, L"usage: conversion_bench <file.mp3> <output folder> [rounds]\n");
        return 2;
    }
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // The cookies are filled at registration and handed back to RevokeConversionFilters, which has
    // to run before CoUninitialize.
    filters::ConversionFilterCookies cookies;
    filters::RegisterConversionFilters(&cookies);
    // Exit code 1 stands until a round has given both times; 2 is kept for wrong usage.
    int rc = 1;
    {
        // The inner block destroys the scope object before the filters are revoked and COM is shut
        // down.
        audiorig::StandInScope scope;
        scope.Register(CLSID_ACMWrapper, &audiorig::CAcmPassThrough::Create);
        scope.Register(CLSID_WMAsfReader, &audiorig::CWmReader::Create);
        // Text that is not a number reads as 0 and is raised to 1, so at least one round runs.
        const int rounds = argc > 3 ? std::max(1, _wtoi(argv[3])) : 3;
        std::vector<double> ratios, references, conversions;
        for (int round = 0; round < rounds; ++round) {
            long refEnd = 0, convEnd = 0;
            double reference, conversion;
            // Even rounds start with the reference, odd ones with the conversion, so effects of
            // running second, such as a file already cached, do not favour one side throughout.
            if (round % 2 == 0) {
                reference = DecodeToNull(argv[1], &refEnd);
                conversion = ConvertThroughGraph(argv[1], argv[2], &convEnd);
            } else {
                conversion = ConvertThroughGraph(argv[1], argv[2], &convEnd);
                reference = DecodeToNull(argv[1], &refEnd);
            }
            std::wprintf(L"round %d (%ls first)\n", round + 1, round % 2 == 0 ? L"reference" : L"conversion");
            std::wprintf(L"  reference (reader, MP3 DMO, null renderer): %.2f s, end event %ld\n", reference, refEnd);
            std::wprintf(L"  conversion (ConvertToWav to a WAV file):     %.2f s, end event %ld\n", conversion, convEnd);
            // A failed side reports -1, and the whole round is then left out, which keeps the
            // three vectors the same length.
            if (reference > 0 && conversion > 0) {
                std::wprintf(L"  ratio: %.3f\n", conversion / reference);
                ratios.push_back(conversion / reference);
                references.push_back(reference);
                conversions.push_back(conversion);
            }
        }
        // Takes a copy, so sorting leaves the caller's vector in round order. Values 1.3, 1.0, 1.1
        // give 1.1; 1.0, 1.1, 1.3, 1.4 give (1.1 + 1.3) / 2 = 1.2. The vector must not be empty,
        // because n / 2 - 1 would wrap around.
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            const size_t n = v.size();
            return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
        };
        if (!ratios.empty()) {
            std::wprintf(L"median over %zu rounds: reference %.2f s, conversion %.2f s, ratio %.3f (%.3f to %.3f)\n",
                         ratios.size(), median(references), median(conversions), median(ratios),
                         *std::min_element(ratios.begin(), ratios.end()),
                         *std::max_element(ratios.begin(), ratios.end()));
            rc = 0;
        }
    }
    filters::RevokeConversionFilters(&cookies);
    ::CoUninitialize();
    return rc;
}
