#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <optional>

class QComboBox;
class QPushButton;
class QWidget;
class PC_software;

// What the operator saw of a modal box, taken while it was up.
struct SeenBox {
    int count = 0;
    bool isMessageBox = false;
    bool modal = false;
    QWidget* parent = nullptr;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QString informativeText;
    int buttons = 0;
    QMessageBox::StandardButtons standardButtons;
    bool okIsDefault = false;
};

// Presses a button that may bring up a modal box; records the box and dismisses it with Ok.
SeenBox pressAndDismiss(QPushButton* button);
// Presses Connect and answers the Error box if one comes: its reason, or nothing without a box.
std::optional<QString> connectAnsweringError(PC_software& window);

// The port list's entries, in order.
QStringList entries(const QComboBox& list);
