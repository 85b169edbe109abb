#include "app/result_box/result_box_keys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <utility>

namespace {

bool answersTheBox(const QKeyEvent& key)
{
    return key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter || key.key() == Qt::Key_Space;
}

}  // namespace

ResultBoxKeys::ResultBoxKeys(QWidget& window, std::function<bool()> answer)
    : m_window(&window), m_answer(std::move(answer))
{
    // The application sees a key before the widget that has the focus, whichever it is: a
    // button, the port list, the menu bar once its menu has closed.
    QCoreApplication::instance()->installEventFilter(this);
}

bool ResultBoxKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType() || !m_window ||
        !answersTheBox(*static_cast<QKeyEvent*>(event)))
        return false;
    if (static_cast<QWidget*>(watched)->window() != m_window || QApplication::activeModalWidget() ||
        QApplication::activePopupWidget())
        return false;
    return m_answer();
}
