#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <memory>

#include "pty_pair.h"

// Ports as the tests plug them, each under its name in a folder of the test's, and listed through
// TOVARO_SERIAL_PORTS while it is there:
//  - an adapter is a link to a terminal whose far end plays the device. Pulled out, the link goes
//    and the line hangs up; plugged back, the same name leads to a new terminal;
//  - a stand-in is an empty file, which the listing finds and nothing opens.
class StandInPorts {
public:
    QString folder() const { return m_dir.path(); }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QStringList paths(const QStringList& names) const;
    // TOVARO_SERIAL_PORTS's value for `names`, in this order, twins included.
    QByteArray list(const QStringList& names) const;

    // The far end of the adapter now under `name`; null if it could not be made.
    PtyPair* plugAdapter(const QString& name);
    bool plugStandIn(const QString& name);
    bool plugStandIns(const QStringList& names);
    // The port under `name` goes; an adapter's line hangs up.
    bool pull(const QString& name);

private:
    QTemporaryDir m_dir;
    std::map<QString, std::unique_ptr<PtyPair>> m_lines;
};
