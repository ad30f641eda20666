// The program's COM module: it exists so that the program registers and unregisters itself as a
// local server (its AppID entries and its type library); it serves no classes.
#pragma once
#include "atlmodule.h"

extern const wchar_t kKelvasAppId[];

class CKelvasModule : public CAtlMfcModule {
public:
    HRESULT UpdateRegistryAppId(BOOL bRegister) override;
};
