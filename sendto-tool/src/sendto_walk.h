// Spreads the main program's three SendTo shortcuts into every user profile, or takes them away.
#pragma once

#include <windows.h>

namespace lnkpurge {

enum class Action { None, Add, Remove };

// The switch: "/" then A or R in either case; the rest of the word is ignored.
Action ParseSwitch(LPCWSTR firstArgument);

// Copies the three shortcuts from sourceFolder into folder (created when missing).
// Returns a Windows error code, 0 for success.
DWORD AddToFolder(LPCWSTR sourceFolder, LPCWSTR folder);

// Deletes the three shortcuts from folder; removes the folder when this call emptied it.
DWORD RemoveFromFolder(LPCWSTR folder);

// The walk over every profile below the parent of the current user's profile folder.
// Returns 0 when every profile went well, else the error of a failed one.
DWORD Walk(Action action);

// True when both paths name the same folder (case, separators and a trailing slash aside).
bool SameFolder(LPCWSTR a, LPCWSTR b);

}  // namespace lnkpurge
