// The window's port list and connect toggle.
#include <QAbstractItemView>
#include <QMessageBox>

#include "app/Test_Tool.h"
#include "link/port_listing.h"
#include "link/port_watch.h"
#include "provision/run_texts.h"

namespace {

// On an entry that stands for a port the last scan did not find: that port's name.
constexpr int kUnpluggedPortRole = Qt::UserRole + 1;

}  // namespace

void PC_software::fillPortList()
{
    comboBox->clear();
    m_listed = portListingTexts();
    for (const QString& text : m_listed) {
        // A port with no bracketed part has no name to open it by: leave it out.
        if (const auto name = firstBracketedPart(text)) {
            comboBox->addItem(*name);
            // The adapter's name, as Device Manager shows it, where the listing has one.
            if (text != QStringLiteral("(%1)").arg(*name))
                comboBox->setItemData(comboBox->count() - 1, text, Qt::ToolTipRole);
        }
    }
}

void PC_software::Screach_COM()
{
    // After an unplug the list waits for that port, Search or not, until the operator picks
    // another: the first entry would be another adapter, or the PC's own port.
    const QVariant unplugged = comboBox->currentData(kUnpluggedPortRole);
    if (unplugged.isValid()) {
        followPorts(unplugged.toString());
        return;
    }
    fillPortList();
}

void PC_software::followPorts(const QString& keep)
{
    fillPortList();
    const int found = comboBox->findText(keep);
    if (found >= 0) {
        comboBox->setCurrentIndex(found);
        return;
    }
    if (keep.isEmpty())
        return;  // nothing was selected: the first entry now is
    comboBox->addItem(QStringLiteral("%1 (unplugged)").arg(keep));
    const int entry = comboBox->count() - 1;
    comboBox->setItemData(entry, keep, kUnpluggedPortRole);
    comboBox->setItemData(
        entry,
        QStringLiteral("%1 is not there. Plug its adapter back in: the list selects it again.")
            .arg(keep),
        Qt::ToolTipRole);
    comboBox->setCurrentIndex(entry);
}

void PC_software::followHotPlug()
{
    // The open list is the operator's: refilled under the pointer, it would take another pick.
    if (comboBox->view()->isVisible()) {
        m_portWatch->noteChange();
        return;
    }
    // Other devices and files come and go in the same folders; only the ports move the list.
    if (portListingTexts() == m_listed)
        return;
    followPorts(selectedPortName());
}

QString PC_software::selectedPortName() const
{
    const QVariant unplugged = comboBox->currentData(kUnpluggedPortRole);
    return unplugged.isValid() ? unplugged.toString() : comboBox->currentText();
}

void PC_software::Clink_COM()
{
    // An unplugged entry stands for its port: Connect opens that port once it is back, never
    // another one.
    const bool unplugged = comboBox->currentData(kUnpluggedPortRole).isValid();
    ser.setPortName(selectedPortName());
    if (ser.isOpen()) {
        ser.close();
        pushButton_2->setText(QStringLiteral("Connect"));
        return;
    }
    QString whyNot;
    if (!ser.open(&whyNot)) {
        if (unplugged)
            whyNot = QStringLiteral(
                         "%1 is unplugged. Plug it back in: the port list selects it "
                         "again.\n%2")
                         .arg(ser.portName(), whyNot);
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                        QStringLiteral("Connect fail. Device is busy "), QMessageBox::Ok, this);
        box.setInformativeText(whyNot);
        box.setDefaultButton(QMessageBox::Ok);
        // In the same layer as an open result box, which stays on top: opened later, it goes
        // above it and can be read whole.
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        box.exec();
        return;
    }
    // Without its watch the link would keep the port of a device that went away, and the
    // replugged adapter would get another name.
    if (!ser.isWatched()) {
        ser.close();
        label_2->setStyleSheet(QString::fromLatin1(run_text::kRed));
        label_2->setText(QString::fromLatin1(run_text::kNoThread));
        label_2->setToolTip(QStringLiteral(
            "The system could not start a thread the connection needs; the port was closed "
            "again."));
        return;
    }
    pushButton_2->setText(QStringLiteral("Disconnect"));
    if (unplugged)
        followPorts(ser.portName());  // back before the watch said so: list it as it is
    // The red line asked for this Connect; once connected, the window is as before the unplug.
    if (label_2->text() == QLatin1String(run_text::kDeviceUnplugged)) {
        label_2->setStyleSheet(QString());
        label_2->setText(QString::fromLatin1(run_text::kIdle));
        label_2->setToolTip(QString());
    }
}

void PC_software::letGoOfGonePort()
{
    // Closed after the operator's own Disconnect, or already let go of: nothing to do.
    const SerialLink::Gone gone = ser.closeIfGone();
    if (gone == SerialLink::Gone::No)
        return;
    pushButton_2->setText(QStringLiteral("Connect"));
    // The list stays on the port that went, so that Connect again is the same adapter.
    followPorts(ser.portName());
    if (gone == SerialLink::Gone::UnderARun)
        return;  // the run says "Connection lost!" itself
    label_2->setStyleSheet(QString::fromLatin1(run_text::kRed));
    label_2->setText(QString::fromLatin1(run_text::kDeviceUnplugged));
    label_2->setToolTip(
        QStringLiteral("The port's device went away, and the tool let go of the port. Plug it "
                       "back in and press Connect: the port list selects it again."));
}
