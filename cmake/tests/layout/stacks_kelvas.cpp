// The main program's deliberate stacks (its own resource.h, kept apart from the utility's ids).
#include "layout_stacks.h"
#include "resource.h"

namespace layout {

const std::vector<Stack>& KelvasStacks()
{
    static const std::vector<Stack> stacks = {
        {IDD_MODE_SELECT, IDC_MODE_PICTURE_STANDARD, 0, "the start-up window's background picture, under every control"},
        {IDD_MODE_SELECT, IDC_MODE_PICTURE_ADVANCED, 0, "the same window's other background, shown instead of the first"},
    };
    return stacks;
}

}  // namespace layout
