#include "link/port_source.h"

#include <QtGlobal>

#include "link/port_listing.h"
#include "link/port_watch.h"

PortSource::PortSource(QObject* parent) : QObject(parent)
{
    if (qEnvironmentVariableIsSet("TOVARO_SERIAL_PORTS"))
        m_simulatedPaths = simulatedPortPaths(qEnvironmentVariable("TOVARO_SERIAL_PORTS"));
    m_settle.setObjectName(QStringLiteral("settle"));
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettle);
    connect(&m_settle, &QTimer::timeout, this, &PortSource::rescan);
    if (m_simulatedPaths) {
        auto* folders = new FolderWatch(simulatedPortFolders(*m_simulatedPaths), this);
        connect(folders, &FolderWatch::changed, this, &PortSource::noteChange);
    } else {
        watchSystemPorts(*this);
    }
}

QStringList PortSource::scan()
{
    m_listing = listNow();
    return m_listing;
}

void PortSource::noteChange()
{
    // Not restarted by later changes: a folder that never stops changing (other programs'
    // terminals) still gets its rescans.
    if (!m_settle.isActive())
        m_settle.start();
}

QStringList PortSource::watchedFolders() const
{
    QStringList folders;
    for (const FolderWatch* watch :
         findChildren<FolderWatch*>(QString(), Qt::FindDirectChildrenOnly))
        folders << watch->watched();
    return folders;
}

QStringList PortSource::listNow() const
{
    return m_simulatedPaths ? presentPortListingTexts(*m_simulatedPaths) : systemPortListingTexts();
}

void PortSource::rescan()
{
    const QStringList now = listNow();
    if (now == m_listing)
        return;
    m_listing = now;
    emit listingChanged();
}
