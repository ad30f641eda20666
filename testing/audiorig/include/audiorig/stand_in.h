// Stand-ins for platform filters: registered for one test scope under the platform's class ids.
#pragma once

#include "jobs/dshow/ds_class_factory.h"

#include <windows.h>
#include <objbase.h>

#include <vector>

namespace audiorig {

// Stand-in objects alive in this process; a scope that ends with some left leaked a graph.
LONG LiveStandIns();

// Counts a stand-in's life; a member of each stand-in object.
class LiveCount {
public:
    LiveCount();
    ~LiveCount();
    LiveCount(const LiveCount&) = delete;
    LiveCount& operator=(const LiveCount&) = delete;
};

// Makes one object of a stand-in class for a class factory; the aggregated form for a class the
// platform creates aggregated (the DMO wrapper aggregates its DMO).
using dshow::CreateFn;
using dshow::CreateAggregatedFn;

// Registers stand-ins with CoRegisterClassObject on the calling (UI) thread and revokes them
// when it ends. The product's CoCreateInstance from this apartment then gets the stand-in.
class StandInScope {
public:
    StandInScope();
    ~StandInScope();  // revokes, then fails the running test if stand-ins are still alive
    StandInScope(const StandInScope&) = delete;
    StandInScope& operator=(const StandInScope&) = delete;

    HRESULT Register(const CLSID& clsid, CreateFn create);
    HRESULT Register(const CLSID& clsid, CreateAggregatedFn create);
    // Revokes every registration; the count of stand-ins still alive.
    LONG End();

private:
    HRESULT RegisterFactory(const CLSID& clsid, IClassFactory* factory);

    std::vector<DWORD> m_cookies;
    bool m_ended = false;
    LONG m_liveAtStart;
};

}  // namespace audiorig
