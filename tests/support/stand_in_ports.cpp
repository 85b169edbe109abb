#include "stand_in_ports.h"

#include <QFile>

#include <algorithm>

QStringList StandInPorts::paths(const QStringList& names) const
{
    QStringList all;
    for (const QString& name : names)
        all << path(name);
    return all;
}

QByteArray StandInPorts::list(const QStringList& names) const
{
    return QFile::encodeName(paths(names).join(QLatin1Char(':')));
}

PtyPair* StandInPorts::plugAdapter(const QString& name)
{
    auto& line = m_lines[name];
    line = std::make_unique<PtyPair>();
    if (!line->isValid() || !QFile::link(line->path(), path(name)))
        return nullptr;
    return line.get();
}

bool StandInPorts::plugStandIn(const QString& name)
{
    return QFile(path(name)).open(QIODevice::WriteOnly);
}

bool StandInPorts::plugStandIns(const QStringList& names)
{
    return std::all_of(names.begin(), names.end(),
                       [this](const QString& name) { return plugStandIn(name); });
}

bool StandInPorts::pull(const QString& name)
{
    const bool removed = QFile::remove(path(name));
    if (const auto line = m_lines.find(name); line != m_lines.end())
        line->second->hangUp();
    return removed;
}
