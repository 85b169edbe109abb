#include "link/utf8.h"

#include <algorithm>
#include <cstddef>

int incompleteUtf8Tail(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* const end = p + bytes.size();
    while (p < end) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int length = 0;
        // The second byte's range is where overlongs, surrogates and values past U+10FFFF
        // are shut out (RFC 3629, section 4).
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return -1;  // a stray continuation byte, C0, C1 or F5..FF
        }
        const int present = int(std::min<std::ptrdiff_t>(end - p, length));
        if (present > 1 && (p[1] < low || p[1] > high))
            return -1;
        for (int i = 2; i < present; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF)
                return -1;
        }
        if (present < length)
            return present;  // only the end of the bytes can cut a character short
        p += length;
    }
    return 0;
}

bool isWellFormedUtf8(const QByteArray& bytes)
{
    return incompleteUtf8Tail(bytes) == 0;
}
