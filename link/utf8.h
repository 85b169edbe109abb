#pragma once

#include <QByteArray>

// Well-formed UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing above
// U+10FFFF, and no sequence cut off at the end.
bool isWellFormedUtf8(const QByteArray& bytes);
