#pragma once

#include <QPointer>

#include <list>

#include "provision/result_box.h"

class GuiHandOver;
class QMessageBox;

// A parentless, non-modal message box, created and shown by the GUI thread through the
// hand-over, so it comes after the widget changes issued before it.
class ModelessResultBox final : public ResultBox {
public:
    explicit ModelessResultBox(GuiHandOver& handOver) : m_handOver(handOver) {}
    ~ModelessResultBox() override;

    void MessageBox(const QString& text, const QString& caption, MessageBoxStyle style,
                    StopToken& stop) override;

private:
    GuiHandOver& m_handOver;
    std::list<QPointer<QMessageBox>> m_boxes;  // GUI thread only
};
