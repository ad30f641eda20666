/*
 * Passes each creation request to one of two plain functions, refusing an outer unknown when the
 * function cannot take one.
 */
#include "jobs/dshow/ds_class_factory.h"

namespace dshow {

STDMETHODIMP CClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (m_createAggregated != nullptr)
        return m_createAggregated(outer, riid, ppv);
    if (outer != nullptr)
        return CLASS_E_NOAGGREGATION;
    return m_create(riid, ppv);
}

}  // namespace dshow
