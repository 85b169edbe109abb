// The window's port list and connect toggle.
#include <QMessageBox>

#include "app/Test_Tool.h"
#include "link/port_listing.h"
#include "provision/run_texts.h"

void PC_software::Screach_COM()
{
    comboBox->clear();
    for (const QString& text : portListingTexts()) {
        // A port with no bracketed part has no name to open it by: leave it out.
        if (const auto name = firstBracketedPart(text)) {
            comboBox->addItem(*name);
            // The adapter's name, as Device Manager shows it, where the listing has one.
            if (text != QStringLiteral("(%1)").arg(*name))
                comboBox->setItemData(comboBox->count() - 1, text, Qt::ToolTipRole);
        }
    }
}

void PC_software::Clink_COM()
{
    ser.setPortName(comboBox->currentText());
    if (ser.isOpen()) {
        ser.close();
        pushButton_2->setText(QStringLiteral("Connect"));
        return;
    }
    QString whyNot;
    if (!ser.open(&whyNot)) {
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
        label_2->setStyleSheet(QStringLiteral("color:red"));
        label_2->setText(QString::fromLatin1(run_text::kNoThread));
        label_2->setToolTip(QStringLiteral(
            "The system could not start a thread the connection needs; the port was closed "
            "again."));
        return;
    }
    pushButton_2->setText(QStringLiteral("Disconnect"));
}

void PC_software::letGoOfGonePort()
{
    // Closed after the operator's own Disconnect, or already let go of: nothing to do.
    const SerialLink::Gone gone = ser.closeIfGone();
    if (gone == SerialLink::Gone::No)
        return;
    pushButton_2->setText(QStringLiteral("Connect"));
    // The adapter comes back under its old name, or another: the list shows it as it is now.
    Screach_COM();
    if (gone == SerialLink::Gone::UnderARun)
        return;  // the run says "Connection lost!" itself
    label_2->setStyleSheet(QStringLiteral("color:red"));
    label_2->setText(QString::fromLatin1(run_text::kDeviceUnplugged));
    label_2->setToolTip(
        QStringLiteral("The port's device went away, and the tool let go of the port. Plug it "
                       "back in, pick its port and press Connect."));
}
