#pragma once

// What the pacer tests look at in the style's animation of a busy bar.
#include <QAbstractAnimation>
#include <QEvent>
#include <QProgressBar>

// The style's busy animation of `bar` while it runs or is paused.
inline QAbstractAnimation* styleAnimation(const QProgressBar* bar)
{
    for (auto* animation :
         bar->findChildren<QAbstractAnimation*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (animation->inherits("QProgressStyleAnimation") &&
            animation->state() != QAbstractAnimation::Stopped)
            return animation;
    }
    return nullptr;
}

// Counts the animation updates a widget is sent, whoever accepts them.
class UpdateCounter final : public QObject {
public:
    explicit UpdateCounter(QWidget* widget) : QObject(widget) { widget->installEventFilter(this); }
    int count() const { return m_count; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::StyleAnimationUpdate)
            ++m_count;
        return false;
    }

private:
    int m_count = 0;
};
