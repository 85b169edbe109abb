#include "app/port_list.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>

#include "link/port_listing.h"
#include "link/port_source.h"

namespace {

// On an entry that stands for a port the last scan did not find: that port's name.
constexpr int kUnpluggedPortRole = Qt::UserRole + 1;

}  // namespace

PortList::PortList(QComboBox& list, PortSource& ports, QObject* parent)
    : QObject(parent), m_list(list), m_ports(ports)
{
    // The open list is a window of its own, the view's.
    m_list.view()->window()->installEventFilter(this);
}

void PortList::refillSelectingFirst()
{
    if (chosenIsUnplugged())
        fillKeeping(chosenPort());
    else
        fill(m_ports.scan());
}

void PortList::refillKeepingChoice()
{
    refillWhenClosed(std::nullopt);
}

void PortList::refillKeeping(const QString& port)
{
    refillWhenClosed(port);
}

QString PortList::chosenPort() const
{
    const QVariant unplugged = m_list.currentData(kUnpluggedPortRole);
    return unplugged.isValid() ? unplugged.toString() : m_list.currentText();
}

bool PortList::chosenIsUnplugged() const
{
    return m_list.currentData(kUnpluggedPortRole).isValid();
}

bool PortList::eventFilter(QObject* watched, QEvent* event)
{
    // A pick in the list lands after the list has hidden: the refill follows it.
    if (event->type() == QEvent::Hide && m_refillDue)
        QMetaObject::invokeMethod(this, &PortList::refillIfDue, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

bool PortList::isOpen() const
{
    return m_list.view()->isVisible();
}

void PortList::refillWhenClosed(std::optional<QString> keep)
{
    // A port asked for outranks the choice, which the operator may change in the open list.
    if (keep)
        m_keep = std::move(keep);
    m_refillDue = true;
    refillIfDue();
}

void PortList::refillIfDue()
{
    if (!m_refillDue || isOpen())
        return;
    m_refillDue = false;
    const QString keep = m_keep ? *m_keep : chosenPort();
    m_keep.reset();
    fillKeeping(keep);
}

void PortList::fill(const QStringList& listing)
{
    m_list.clear();
    for (const QString& text : listing) {
        // A port with no bracketed part has no name to open it by: leave it out.
        if (const auto name = firstBracketedPart(text)) {
            m_list.addItem(*name);
            // The adapter's name, as Device Manager shows it, where the listing has one.
            if (text != QStringLiteral("(%1)").arg(*name))
                m_list.setItemData(m_list.count() - 1, text, Qt::ToolTipRole);
        }
    }
}

void PortList::fillKeeping(const QString& keep)
{
    fill(m_ports.scan());
    const int found = m_list.findText(keep);
    if (found >= 0) {
        m_list.setCurrentIndex(found);
        return;
    }
    if (keep.isEmpty())
        return;  // nothing was chosen: the first entry now is
    m_list.addItem(QStringLiteral("%1 (unplugged)").arg(keep));
    const int entry = m_list.count() - 1;
    m_list.setItemData(entry, keep, kUnpluggedPortRole);
    m_list.setItemData(
        entry,
        QStringLiteral("%1 is not there. Plug its adapter back in: the list selects it again.")
            .arg(keep),
        Qt::ToolTipRole);
    m_list.setCurrentIndex(entry);
}
