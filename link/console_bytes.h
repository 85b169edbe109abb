#pragma once

#include <cstring>

// Classes of the bytes a console line holds, as the line readers test them.
namespace console_bytes {

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

inline bool inRange(char c, int low, int high)
{
    const auto u = static_cast<unsigned char>(c);
    return u >= low && u <= high;
}

inline bool isOneOf(char c, const char* set)
{
    return c != '\0' && std::strchr(set, c) != nullptr;
}

inline bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

}  // namespace console_bytes
