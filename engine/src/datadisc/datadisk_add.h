// Adding files and folders of the computer to a data disc, and the existence check before
// writing. The project loader and the writer reuse these steps.
#pragma once
#include <windows.h>

#include <cstdint>

#include "datadisc/datadisk.h"
#include "progress/progress.h"

namespace orv {

// What became of one item. The add steps say it explicitly, so that a caller never has to guess
// it from the sticky last error.
enum class AddOutcome {
    Added,      // a new node
    Kept,       // the user kept the existing item of that name (last error ORV_ERR_KEPT_EXISTING)
    Merged,     // a folder goes into the existing folder of that name
    Skipped,    // the user or the default decision left the item out
    Failed,     // the reason is in the last error
    Cancelled,  // the user cancelled the whole operation (last error ORV_ERR_CANCELLED)
};

struct AddResult {
    AddOutcome outcome;
    DatadiskNode* node;  // the new, kept or merged-into node; null otherwise

    // The node handle as the exports report it: the node, all-ones for a skipped item, null
    // for a failure.
    HDATADISKFILE Handle() const
    {
        if (outcome == AddOutcome::Skipped) return BadNodeHandle();
        return node ? ToHandle(node) : nullptr;
    }
    // A folder whose contents are to be added (a new folder or the one merged into).
    bool Descend() const
    {
        return (outcome == AddOutcome::Added || outcome == AddOutcome::Merged) && node && node->IsFolder();
    }
};

// One file or folder, without a folder's contents. discPath is the item's own disc path; its
// last component is the name on the disc. fp may be null (no questions, default decisions).
AddResult AddItem(Datadisk* disc, const wchar_t* source, const wchar_t* discPath, FileProgressObject* fp,
                  DatadiskNode* parent);
// A folder and everything below it.
AddResult AddFolderTree(Datadisk* disc, const wchar_t* source, const wchar_t* discPath, FileProgressObject* fp,
                        DatadiskNode* parent);
// A folder without a source (an empty folder made in the tree).
AddResult AddEmptyFolder(Datadisk* disc, const wchar_t* name, FileProgressObject* fp, DatadiskNode* parent);

// Checks that every file's source can still be opened, asking about each missing one. fp null:
// a missing source ends the check with ORV_ERR_SOURCE_MISSING.
uint32_t ExistCheck(Datadisk* disc, FileProgressObject* fp);

// Checks each component of a disc path: not empty, not "." or "..", no illegal or control
// characters, at most 108 characters. 0 or the code of the first fault.
uint32_t ValidateDiscPath(const wchar_t* discPath, size_t length);

}  // namespace orv
