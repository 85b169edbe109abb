#include "app/result_box/thread_dialogs_win32.h"

#include <cwchar>

std::vector<HWND> dialogsOf(DWORD thread)
{
    std::vector<HWND> found;
    ::EnumThreadWindows(
        thread,
        [](HWND window, LPARAM list) -> BOOL {
            wchar_t name[8] = {};
            if (::GetClassNameW(window, name, 8) > 0 && std::wcscmp(name, L"#32770") == 0)
                reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}
