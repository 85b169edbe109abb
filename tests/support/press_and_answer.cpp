#include "press_and_answer.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "app/Test_Tool.h"

SeenBox pressAndDismiss(QPushButton* button)
{
    SeenBox seen;
    QTimer watcher;
    watcher.setInterval(10);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        ++seen.count;
        auto* box = qobject_cast<QMessageBox*>(modal);
        seen.isMessageBox = box != nullptr;
        seen.modal = modal->isModal();
        seen.parent = modal->parentWidget();
        seen.title = modal->windowTitle();
        if (!box) {
            modal->close();
            return;
        }
        seen.icon = box->icon();
        seen.text = box->text();
        seen.informativeText = box->informativeText();
        seen.buttons = box->buttons().size();
        seen.standardButtons = box->standardButtons();
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        seen.okIsDefault = ok && box->defaultButton() == ok;
        if (ok)
            ok->click();
        else
            box->reject();
    });
    watcher.start();
    QTest::mouseClick(button, Qt::LeftButton);
    return seen;
}

std::optional<QString> connectAnsweringError(PC_software& window)
{
    const SeenBox seen = pressAndDismiss(window.pushButton_2);
    if (seen.count == 0)
        return std::nullopt;
    return seen.informativeText;
}

QStringList entries(const QComboBox& list)
{
    QStringList texts;
    for (int i = 0; i < list.count(); ++i)
        texts << list.itemText(i);
    return texts;
}
