// Another process that hands text to the running instance's server, as a second start does:
// each argument is one poke, '|' standing for the line ends of a path list. The exit code is
// the number of pokes the server acknowledged, 100 when no conversation started.
#include "shell/dde_link.h"

int wmain(int argc, wchar_t** argv)
{
    tagDDENAMEBLOCK names;
    FillDdeNameBlock(&names);
    CDdeLinkClient client;
    if (!client.Connect(names)) return 100;
    int acknowledged = 0;
    for (int i = 1; i < argc; ++i) {
        CString text(argv[i]);
        text.Replace(L'|', L'\n');
        if (client.PokeAcknowledged((LPCWSTR)text, (DWORD)(text.GetLength() + 1) * sizeof(wchar_t), 30000)) ++acknowledged;
    }
    client.Disconnect();
    return acknowledged;
}
