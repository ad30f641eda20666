// The conversion graph's own filters are found by class id on the program's UI thread from
// start-up to ExitInstance.
#include "kelvas_fixture.h"

#include "jobs/filters/conversion_filters.h"

#include <strmif.h>

namespace {

// The filter itself is of no interest: it is released at once and just the result of the creation
// is returned.
HRESULT CreateFilter(const CLSID& clsid)
{
    IBaseFilter* filter = nullptr;
    HRESULT hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    if (filter) filter->Release();
    return hr;
}

TEST_F(KelvasTest, ConversionFiltersAreRegisteredOnTheUiThreadUntilExit)
{
    const CLSID classes[] = {CLSID_VorProgressMonitor, CLSID_VorWavConverter};
    // Each array starts with the opposite of what is expected, so a callback that never runs fails
    // the checks.
    HRESULT running[2] = {E_FAIL, E_FAIL}, afterExit[2] = {S_OK, S_OK};
    StartSetup setup;
    setup.afterExit = [&] {
        for (int i = 0; i < 2; ++i) afterExit[i] = CreateFilter(classes[i]);
    };
    {
        RunningApp app(setup);
        ASSERT_NE(nullptr, app.WaitForMainWindow());
        // The creation has to run on the program's own thread, as that is where the classes are
        // expected to be found.
        ASSERT_TRUE(app.thread().Invoke([&] {
            for (int i = 0; i < 2; ++i) running[i] = CreateFilter(classes[i]);
        }));
        EXPECT_EQ(0, app.CloseAndWait());
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(S_OK, running[i]) << i;
        EXPECT_EQ(REGDB_E_CLASSNOTREG, afterExit[i]) << i;
    }
}

}  // namespace
