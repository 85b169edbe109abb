#include "app/modeless_result_box.h"

#include <QMessageBox>

#include <memory>

#include "app/gui_handover.h"

ModelessResultBox::~ModelessResultBox()
{
    // The runs that waited on these boxes are gone: nothing may tell them of a dismissal now.
    for (const QPointer<QMessageBox>& box : m_boxes) {
        if (box)
            QObject::disconnect(box.data(), &QMessageBox::finished, nullptr, nullptr);
        delete box.data();
    }
}

void ModelessResultBox::MessageBox(const QString& text, const QString& caption,
                                   MessageBoxStyle style, StopToken& stop)
{
    if (stop.reason() == StopToken::Reason::WindowClosing)
        return;  // no box can outlive the window
    // Shared with the box; read and written under the token's lock.
    auto dismissed = std::make_shared<bool>(false);
    m_handOver.post([this, dismissed, text, caption, style, stop = &stop] {
        const auto icon = style == MB_ICONERROR ? QMessageBox::Critical : QMessageBox::NoIcon;
        auto* box = new QMessageBox(icon, caption, text, QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // The window stays usable while the operator reads the verdict.
        box->setModal(false);
        // An open box must not keep the tool alive once its window has closed.
        box->setAttribute(Qt::WA_QuitOnClose, false);
        // Above the window, so a click on it cannot bury the box while its run still holds the
        // run guard; owned by no window, so only a hint keeps it there.
        box->setWindowFlag(Qt::WindowStaysOnTopHint);
        QObject::connect(box, &QMessageBox::finished,
                         [dismissed, stop] { stop->update([&] { *dismissed = true; }); });
        m_boxes.remove_if([](const QPointer<QMessageBox>& b) { return b.isNull(); });
        m_boxes.emplace_back(box);
        box->show();
        // The operator answers it with Return, wherever the focus was.
        box->raise();
        box->activateWindow();
    });
    stop.waitUntil([&] { return *dismissed; }, StopToken::Reason::WindowClosing);
}
