/*
 * Registers or unregisters the module through its registry script resource, supplying the
 * application ID as the APPID replacement.
 */
#include "shell/kelvas_module.h"

#include "resource.h"

const wchar_t kKelvasAppId[] = L"{57D45112-6323-4017-A19D-4A03FEF57419}";

HRESULT CKelvasModule::UpdateRegistryAppId(BOOL bRegister)
{
    const _ATL_REGMAP_ENTRY map[] = {{L"APPID", kKelvasAppId}, {nullptr, nullptr}};
    return UpdateRegistryFromResource(IDR_KELVAS_REGISTRY, bRegister, map);
}
