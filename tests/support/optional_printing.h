#pragma once

#include <QByteArray>
#include <QString>
#include <QtTest>

#include <optional>

// Lets QCOMPARE print the link's and the listing's optional results.
namespace QTest {
template <>
inline char* toString(const std::optional<QByteArray>& value)
{
    return value ? toString(*value) : qstrdup("nullopt");
}
template <>
inline char* toString(const std::optional<qint64>& value)
{
    return value ? toString(*value) : qstrdup("nullopt");
}
template <>
inline char* toString(const std::optional<QString>& value)
{
    return value ? toString(QString(QLatin1Char('"') + *value + QLatin1Char('"')))
                 : qstrdup("nullopt");
}
}  // namespace QTest
