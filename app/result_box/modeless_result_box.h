#pragma once

#include <QList>
#include <QPointer>

#include <list>

#include "provision/result_box.h"

class GuiHandOver;
class QMessageBox;
class QWidget;

// A parentless, non-modal message box, created and shown by the GUI thread through the
// hand-over, so it comes after the widget changes issued before it. It opens beside `window`,
// clear of `keepClear`, and takes the keyboard back whenever `window` is activated.
class ModelessResultBox final : public ResultBox {
public:
    explicit ModelessResultBox(GuiHandOver& handOver, QWidget* window = nullptr,
                               const QList<QWidget*>& keepClear = {});
    ~ModelessResultBox() override;

    void MessageBox(const QString& text, const QString& caption, MessageBoxStyle style,
                    StopToken& stop) override;

private:
    // GUI thread.
    QMessageBox* makeBox(const QString& text, const QString& caption, MessageBoxStyle style);
    void placeBesideWindow(QMessageBox& box) const;
    void stayOnTop(bool onTop);

    GuiHandOver& m_handOver;
    QPointer<QWidget> m_window;
    QList<QPointer<QWidget>> m_keepClear;
    QPointer<QObject> m_keyboard;              // the window's child
    std::list<QPointer<QMessageBox>> m_boxes;  // GUI thread only
};
