// The DVD-RAM utility's deliberate stacks (its own resource.h, kept apart from the program's ids).
#include "layout_stacks.h"
#include "resource.h"

namespace layout {

const std::vector<Stack>& RamUtilStacks()
{
    static const std::vector<Stack> stacks = {
        {IDD_WRITE_PROTECT, IDC_WP_ICON_ON, IDC_WP_ICON_OFF, "one icon shows the protection state, the other is hidden"},
    };
    return stacks;
}

}  // namespace layout
