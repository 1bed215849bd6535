// Where a Windows program looks for the DLLs it loads by name: its own folder
// and System32 only, never the current folder or PATH, so that a DLL placed
// in a downloads folder or a folder on PATH is never loaded in its stead.
// Called first thing in main(), before anything loads a DLL; nothing to do
// elsewhere.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace qiv {

inline void restrictDllSearch() {
#ifdef _WIN32
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
#endif
}

}  // namespace qiv
