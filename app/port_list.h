#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QComboBox;
class PortSource;

// What the port list shows: the ports of the last scan, each under the name it is opened by, and
// the port the operator chose. A chosen port that is not there stays chosen as an entry of its
// own, "NAME (unplugged)", so that no other port takes its place. While the operator has the list
// open nothing refills it: the row under the pointer keeps its port, and the refill comes once the
// list has closed, after the pick that closed it.
class PortList : public QObject {
    Q_OBJECT

public:
    PortList(QComboBox& list, PortSource& ports, QObject* parent);

    // Search: the ports anew with the first current; but a chosen port that is unplugged stays
    // chosen, since the first entry would be another adapter, or the PC's own port.
    void refillSelectingFirst();
    // The ports anew with the chosen port current.
    void refillKeepingChoice();
    // The ports anew with `port` current, whatever was chosen.
    void refillKeeping(const QString& port);

    // The name of the port that the current entry stands for.
    QString chosenPort() const;
    bool chosenIsUnplugged() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isOpen() const;
    void refillWhenClosed(std::optional<QString> keep);
    void refillIfDue();
    void fill(const QStringList& listing);
    void fillKeeping(const QString& keep);

    QComboBox& m_list;
    PortSource& m_ports;
    bool m_refillDue = false;
    std::optional<QString> m_keep;  // for the refill that is due; none: the choice as it is then
};
