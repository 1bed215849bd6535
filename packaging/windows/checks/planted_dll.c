/* A DLL for the planted-DLL check: when any process loads it, it appends
   that process's program path to C:\qiv-planted-dll.txt. Placed under the
   names of the DLLs a program imports, in the current folder and on PATH,
   it shows whether the program loads a DLL from either. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t program[MAX_PATH + 2];
        const DWORD length = GetModuleFileNameW(NULL, program, MAX_PATH);
        program[length] = L'\n';
        HANDLE marker = CreateFileW(L"C:\\qiv-planted-dll.txt", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (marker != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(marker, program, (length + 1) * sizeof(wchar_t), &written, NULL);
            CloseHandle(marker);
        }
    }
    return TRUE;
}

/* rundll32's entry, for the check's control run. */
__declspec(dllexport) void CALLBACK Probe(HWND window, HINSTANCE instance, LPSTR line, int show) {
    (void)window;
    (void)instance;
    (void)line;
    (void)show;
}
