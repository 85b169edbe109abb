#pragma once

#include <windows.h>

// Owns one Win32 handle; closes it when it goes out of scope. Both failure values of the
// system's calls (INVALID_HANDLE_VALUE from CreateFileW, null from CreateEventW) mean none.
class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE handle = INVALID_HANDLE_VALUE) : m_handle(handle) {}
    ~UniqueHandle() { reset(INVALID_HANDLE_VALUE); }

    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE get() const { return m_handle; }
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }

    void reset(HANDLE handle)
    {
        if (valid())
            ::CloseHandle(m_handle);
        m_handle = handle;
    }

private:
    HANDLE m_handle;
};
