/*
 * Each setter copies its values into a closure and posts it, returning before the widget changes.
 * The closures point to the widgets, not to this view, so they stay valid after it is gone.
 */
#include "app/window_run_view.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "app/gui_handover.h"

void WindowRunView::setStartText(const QString& text)
{
    m_handOver.post([button = &m_startButton, text] { button->setText(text); });
}

void WindowRunView::setStatusStyle(const QString& style)
{
    m_handOver.post([label = &m_status, style] { label->setStyleSheet(style); });
}

void WindowRunView::setStatus(const QString& text, const QString& detail)
{
    // Text and tooltip share one change, so no repaint pairs a status with another's detail.
    m_handOver.post([label = &m_status, text, detail] {
        label->setText(text);
        label->setToolTip(detail);
    });
}

void WindowRunView::setProgressValue(int value)
{
    m_handOver.post([bar = &m_progress, value] { bar->setValue(value); });
}

void WindowRunView::setProgressRange(int minimum, int maximum)
{
    m_handOver.post([bar = &m_progress, minimum, maximum] { bar->setRange(minimum, maximum); });
}
