// IUnknown for the base's small helper objects that offer one interface each.
#pragma once

#include <windows.h>
#include <objbase.h>

namespace dshow {

template <class I, const IID& kIid>
class CSimpleUnknown : public I {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == kIid) {
            *ppv = static_cast<I*>(this);
            this->AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_ref); }
    STDMETHODIMP_(ULONG) Release() override
    {
        LONG ref = InterlockedDecrement(&m_ref);
        if (ref == 0)
            delete this;
        return ref;
    }

protected:
    CSimpleUnknown() = default;
    virtual ~CSimpleUnknown() = default;
    CSimpleUnknown(const CSimpleUnknown&) = delete;
    CSimpleUnknown& operator=(const CSimpleUnknown&) = delete;

private:
    LONG m_ref = 0;
};

// Creates an object with one reference held by the caller.
template <class T, class... Args>
T* CreateObject(Args&&... args)
{
    T* obj = new T(static_cast<Args&&>(args)...);
    obj->AddRef();
    return obj;
}

}  // namespace dshow
