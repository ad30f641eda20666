// A module's resources of one language exactly, read without the system's language choice, so
// that a test can hold what a window shows against the texts of the language it should speak.
#pragma once
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace uidriver {

// The language a run was started in: ORV_LANG (en, de, fr, ja, zh) with its LANGID; id 0 when
// unset or unknown.
struct RunLanguage {
    std::string tag;
    LANGID id = 0;  // the language the resources are marked with
    LANGID ui = 0;  // the UI language LC_ALL of the run gives
    const char* name = "";
};
RunLanguage LanguageOfRun();

// The languages in which the module holds that resource.
std::vector<LANGID> ResourceLanguages(HMODULE module, LPCWSTR type, LPCWSTR name);
bool HasResource(HMODULE module, LPCWSTR type, LPCWSTR name, LANGID lang);

// A string of the string table of exactly that language; empty when it has none.
std::wstring StringOf(HMODULE module, UINT id, LANGID lang);

// A menu resource of exactly that language, loaded; nullptr when it has none.
HMENU LoadMenuOf(HMODULE module, UINT id, LANGID lang);

// The caption and the controls that carry a text (not an ordinal, not empty) of a dialog
// template (DIALOG or DIALOGEX) of exactly that language; false when it has none.
struct DialogTexts {
    std::wstring caption;
    std::vector<std::pair<int, std::wstring>> controls;  // id, text, in template order
};
bool ReadDialogTexts(HMODULE module, UINT id, LANGID lang, DialogTexts* out);

// ---------------------------------------------------------------- the language runs
// Without ORV_LANG (the program's other entries), a reason to skip. Else checks that the run's
// LC_ALL reached the program (UI language of ORV_LANG, ANSI code page of
// ORV_EXPECT_ACP), failing the test otherwise; then a reason to skip the run when the module
// holds no resource of that language (checked on one resource its translation has), else empty.
std::string LanguageRunSkipReason(HMODULE module, LPCWSTR type, LPCWSTR name);

// A control whose text the program sets from the string table when the dialog opens (0: the
// caption).
struct TextFromTable {
    int control;
    UINT stringId;
};
// Fails unless the open dialog shows the texts of its template in lang (a text the program sets
// from that language's string table where given), and, for a language other than English,
// unless those texts differ from the English template's.
void ExpectDialogInLanguage(HWND dialog, HMODULE module, UINT templateId, LANGID lang,
                            const std::vector<TextFromTable>& setByProgram = {});
// The same for a window's menu bar against the menu resource of lang: the bar's items by
// position, every command by id.
void ExpectMenuInLanguage(HWND window, HMODULE module, UINT menuId, LANGID lang);

}  // namespace uidriver
