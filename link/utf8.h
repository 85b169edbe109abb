#pragma once

#include <QByteArray>

// Well-formed UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing above
// U+10FFFF, and no sequence cut off at the end.
bool isWellFormedUtf8(const QByteArray& bytes);

// The same check for text that is still arriving: how many bytes at the end begin a character
// whose last bytes may yet come (0 to 3), or -1 when the bytes are ill-formed whatever follows.
int incompleteUtf8Tail(const QByteArray& bytes);
