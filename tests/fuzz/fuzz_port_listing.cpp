// The first bracketed part of a port listing text against the pattern that defines it.
#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <cstdlib>

#include "link/port_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QRegularExpression pattern(QStringLiteral("[(](.*?)[)]"),
                                            QRegularExpression::DotMatchesEverythingOption);
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    const QRegularExpressionMatch match = pattern.match(text);
    const auto part = firstBracketedPart(text);
    if (part.has_value() != match.hasMatch())
        std::abort();
    if (part && *part != match.captured(1))
        std::abort();
    return 0;
}
