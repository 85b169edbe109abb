#include "provision/result_box.h"

#include <QMessageBox>

#include <memory>

#include "app/gui_handover.h"

ModelessResultBox::ModelessResultBox(GuiHandOver& handOver) : m_handOver(handOver) {}

ModelessResultBox::~ModelessResultBox()
{
    for (const QPointer<QMessageBox>& box : m_boxes)
        delete box.data();
}

void ModelessResultBox::MessageBox(const QString& text, const QString& caption,
                                   MessageBoxStyle style)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_interrupted)
            return;  // the window is going away: no box can outlive it
    }
    auto dismissed = std::make_shared<bool>(false);  // guarded by m_mutex
    m_handOver.post([this, dismissed, text, caption, style] {
        const auto icon = style == MB_ICONERROR ? QMessageBox::Critical : QMessageBox::NoIcon;
        auto* box = new QMessageBox(icon, caption, text, QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // The window stays usable while the operator reads the verdict.
        box->setModal(false);
        // An open box must not keep the tool alive once its window has closed.
        box->setAttribute(Qt::WA_QuitOnClose, false);
        QObject::connect(box, &QMessageBox::finished, [this, dismissed] {
            {
                std::lock_guard lock(m_mutex);
                *dismissed = true;
            }
            m_changed.notify_all();
        });
        m_boxes.remove_if([](const QPointer<QMessageBox>& b) { return b.isNull(); });
        m_boxes.emplace_back(box);
        box->show();
    });
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return *dismissed || m_interrupted; });
}

void ModelessResultBox::interrupt()
{
    {
        std::lock_guard lock(m_mutex);
        m_interrupted = true;
    }
    m_changed.notify_all();
}
