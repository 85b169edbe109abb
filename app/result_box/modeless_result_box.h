#pragma once

#include <QList>
#include <QPointer>

#include <list>
#include <memory>

#include "provision/result_box.h"

class GuiHandOver;
class ModalBoxWatch;
class QMessageBox;
class QWidget;
class ResultBoxKeys;

// A parentless, non-modal message box, created and shown by the GUI thread through the
// hand-over, so it comes after the widget changes issued before it. It opens beside `window`,
// clear of `keepClear`, takes the keyboard as it appears, and Return or Space pressed on
// `window` answer it.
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
    bool answerNewest();

    GuiHandOver& m_handOver;
    QPointer<QWidget> m_window;
    QList<QPointer<QWidget>> m_keepClear;
    std::list<QPointer<QMessageBox>> m_boxes;  // GUI thread only
    std::unique_ptr<ResultBoxKeys> m_keys;
    std::unique_ptr<ModalBoxWatch> m_modalBoxes;
};
