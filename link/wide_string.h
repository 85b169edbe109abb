#pragma once

#include <QString>

// A QString as the system's wide string, for the W calls; valid while `text` lives unchanged.
inline const wchar_t* wide(const QString& text)
{
    static_assert(sizeof(wchar_t) == sizeof(ushort), "Windows' wchar_t is UTF-16");
    return reinterpret_cast<const wchar_t*>(text.utf16());
}
