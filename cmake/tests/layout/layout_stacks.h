// Controls a dialog places over each other on purpose: the layout test lets these pairs overlap.
#pragma once
#include <windows.h>

#include <vector>

namespace layout {

struct Stack {
    WORD dialog;
    int a, b;         // control ids; b == 0: a may overlap any control of the dialog
    const char* why;  // kept with the entry so that nobody widens the list blindly
};

const std::vector<Stack>& KelvasStacks();
const std::vector<Stack>& RamUtilStacks();

}  // namespace layout
