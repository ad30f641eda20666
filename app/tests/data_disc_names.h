// The names on the document's data disc below a node, a folder with "/" and followed by what it
// holds, sorted: what the engine will write, read back without the panes.
#pragma once
#include "shell/kelvas_doc.h"

#include <algorithm>
#include <string>
#include <vector>

inline std::vector<std::wstring> DataDiscNames(CKelvasDoc& doc, HDATADISKFILE node = nullptr, const std::wstring& prefix = L"")
{
    std::vector<std::wstring> out;
    for (HDATADISKFILE h = node ? doc.GetDataChild(node) : doc.GetDataRoot(); h; h = doc.GetDataNext(h)) {
        WIN32_FIND_DATAW fd = {};
        if (!doc.GetDataFindData(h, &fd)) continue;
        const bool folder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        out.push_back(prefix + fd.cFileName + (folder ? L"/" : L""));
        if (folder)
            for (const std::wstring& c : DataDiscNames(doc, h, prefix + fd.cFileName + L"/")) out.push_back(c);
    }
    std::sort(out.begin(), out.end());
    return out;
}
