// The window's port list and connect toggle.
#include <QMessageBox>

#include "app/Test_Tool.h"
#include "app/port_list.h"
#include "provision/run_texts.h"

void PC_software::Screach_COM()
{
    m_portList->refillSelectingFirst();
}

void PC_software::Clink_COM()
{
    // An unplugged entry stands for its port: Connect opens that port once it is back, never
    // another one.
    const bool unplugged = m_portList->chosenIsUnplugged();
    ser.setPortName(m_portList->chosenPort());
    if (ser.isOpen()) {
        ser.close();
        pushButton_2->setText(QStringLiteral("Connect"));
        return;
    }
    QString whyNot;
    if (!ser.open(&whyNot)) {
        showConnectError(whyNot, unplugged);
        return;
    }
    if (!keepOnlyAWatchedLink())
        return;
    pushButton_2->setText(QStringLiteral("Disconnect"));
    if (unplugged)
        m_portList->refillKeeping(ser.portName());  // back before the watch said so
    showConnected();
}

void PC_software::showConnectError(const QString& whyNot, bool unplugged)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                    QStringLiteral("Connect fail. Device is busy "), QMessageBox::Ok, this);
    box.setInformativeText(
        unplugged ? QStringLiteral("%1 is unplugged. Plug it back in: the port list selects it "
                                   "again.\n%2")
                        .arg(ser.portName(), whyNot)
                  : whyNot);
    box.setDefaultButton(QMessageBox::Ok);
    // In the same layer as an open result box, which stays on top: opened later, it goes
    // above it and can be read whole.
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

bool PC_software::keepOnlyAWatchedLink()
{
    // Without its watch the link would keep the port of a device that went away, and the
    // replugged adapter would get another name.
    if (ser.isWatched())
        return true;
    ser.close();
    label_2->setStyleSheet(QString::fromLatin1(run_text::kRed));
    label_2->setText(QString::fromLatin1(run_text::kNoThread));
    label_2->setToolTip(
        QStringLiteral("The system could not start a thread the connection needs; the port was "
                       "closed again."));
    return false;
}

void PC_software::showConnected()
{
    // The red line asked for this Connect; once connected, the window is as before the unplug.
    if (label_2->text() != QLatin1String(run_text::kDeviceUnplugged))
        return;
    label_2->setStyleSheet(QString());
    label_2->setText(QString::fromLatin1(run_text::kIdle));
    label_2->setToolTip(QString());
}

void PC_software::letGoOfGonePort()
{
    // Closed after the operator's own Disconnect, or already let go of: nothing to do.
    const SerialLink::Gone gone = ser.closeIfGone();
    if (gone == SerialLink::Gone::No)
        return;
    pushButton_2->setText(QStringLiteral("Connect"));
    // The list stays on the port that went, so that Connect again is the same adapter; an open
    // list takes it once the operator has closed it.
    m_portList->refillKeeping(ser.portName());
    if (gone == SerialLink::Gone::UnderARun)
        return;  // the run says "Connection lost!" itself
    label_2->setStyleSheet(QString::fromLatin1(run_text::kRed));
    label_2->setText(QString::fromLatin1(run_text::kDeviceUnplugged));
    label_2->setToolTip(
        QStringLiteral("The port's device went away, and the tool let go of the port. Plug it "
                       "back in and press Connect: the port list selects it again."));
}
