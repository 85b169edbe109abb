#pragma once

#include <vector>

#include <windows.h>

// The top-level windows of the dialog class that `thread` owns, shown or not: a message box is
// one, owned by the thread that shows it.
std::vector<HWND> dialogsOf(DWORD thread);
