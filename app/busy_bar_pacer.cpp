#include "app/busy_bar_pacer.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QProgressBar>
#include <QStyle>

#include <algorithm>
#include <climits>

namespace {

qint64 steadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool isStopped(const QAbstractAnimation* animation)
{
    return !animation || animation->state() == QAbstractAnimation::Stopped;
}

// The stripe offset Fusion draws for an animation time: its animation steps 60 times a second
// and its stripes repeat every 22 pixels. The same arithmetic as Qt's, to land on the same step.
int fusionStep(int time)
{
    constexpr int kSpeed = 60;
    constexpr int kStripePeriod = 22;
    return int(time / (1000.0 / kSpeed)) % kStripePeriod;
}

// Whether every frame of the bar's busy stripes is a function of its animation's time alone, so
// that a frame painted once can stand for its step. Known, not measured: two renderings of a
// step can match by chance where a style reads the wall clock (Windows' Vista style places its
// glow by it), and the cache would then replay a stale glow. Only Fusion is known, its
// arithmetic the one fusionStep() copies; a proxy or a subclass may draw anything. The bar's
// style sheet puts its own style in front, which draws the stripes with the application's style,
// unless a style was set on the bar or above it: that one the sheet's style does not show.
bool paintsFromTheAnimationsTime(const QWidget* bar)
{
    const auto isFusion = [](const QStyle* style) {
        return qstrcmp(style->metaObject()->className(), "QFusionStyle") == 0;
    };
    if (qstrcmp(bar->style()->metaObject()->className(), "QStyleSheetStyle") != 0)
        return isFusion(bar->style());
    for (const QWidget* widget = bar; widget; widget = widget->parentWidget()) {
        if (widget->testAttribute(Qt::WA_SetStyle))
            return false;
    }
    return isFusion(QApplication::style());
}

// Anything but the animation's clock that changes how the bar looks.
bool changesTheLook(QEvent::Type type)
{
    switch (type) {
        case QEvent::Resize:
        case QEvent::Move:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::StyleChange:
        case QEvent::PaletteChange:
        case QEvent::FontChange:
        case QEvent::EnabledChange:
        case QEvent::ActivationChange:
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
        case QEvent::WindowStateChange:
        case QEvent::LayoutDirectionChange:
        case QEvent::LocaleChange:
        case QEvent::ContentsRectChange:
        case QEvent::ScreenChangeInternal:
        case QEvent::ParentChange:
            return true;
        default:
            return false;
    }
}

}  // namespace

BusyBarPacer::BusyBarPacer(QProgressBar* bar, Clock clock)
    : QObject(bar),
      m_bar(bar),
      m_clock(clock ? std::move(clock) : Clock(steadyMilliseconds)),
      m_caching(paintsFromTheAnimationsTime(bar))
{
    m_ticks.setInterval(kFrame);
    connect(&m_ticks, &QTimer::timeout, this, &BusyBarPacer::advance);
    bar->installEventFilter(this);
}

QAbstractAnimation* BusyBarPacer::pacedAnimation() const
{
    return m_animation;
}

void BusyBarPacer::advance()
{
    if (isStopped(m_animation)) {
        release();
        return;
    }
    const int time =
        int(std::clamp<qint64>(m_animationStart + (m_clock() - m_clockStart), 0, INT_MAX));
    m_animation->setCurrentTime(time);
    if (isStopped(m_animation)) {
        release();
        return;
    }
    if (isBusy())
        prepareFrame(time);
}

bool BusyBarPacer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_bar)
        return false;
    if (changesTheLook(event->type())) {
        if (event->type() == QEvent::StyleChange)
            m_caching = paintsFromTheAnimationsTime(m_bar);
        m_frames.clear();
        m_freshTime = -1;
        return false;
    }
    if (event->type() == QEvent::Paint) {
        const QPixmap* frame = m_rendering ? nullptr : cachedFrame();
        if (!frame)
            return false;
        QPainter painter(m_bar);
        painter.drawPixmap(0, 0, *frame);
        return true;
    }
    if (event->type() != QEvent::StyleAnimationUpdate)
        return false;
    if (!isBusy()) {
        // An empty or full bar shows nothing that moves; an update it does not accept makes
        // the style end its animation.
        return m_bar->value() <= m_bar->minimum() || m_bar->value() >= m_bar->maximum();
    }
    if (!m_animation)
        takeOver();
    return false;
}

bool BusyBarPacer::isBusy() const
{
    // What QProgressBar and the styles draw as a busy indicator.
    return m_bar->minimum() == 0 && m_bar->maximum() == 0;
}

void BusyBarPacer::takeOver()
{
    QAbstractAnimation* found = nullptr;
    for (QObject* child : m_bar->children()) {
        auto* animation = qobject_cast<QAbstractAnimation*>(child);
        if (!animation || !animation->inherits("QProgressStyleAnimation") ||
            animation->state() != QAbstractAnimation::Running)
            continue;
        if (found)
            return;  // not the one animation Qt 5.15 would have started
        found = animation;
    }
    if (!found)
        return;
    // Paused, it is off Qt's animation timer and moves only when advance() sets its time.
    found->pause();
    m_animation = found;
    m_animationStart = found->currentTime();
    m_clockStart = m_clock();
    m_ticks.start();
}

void BusyBarPacer::release()
{
    m_ticks.stop();
    m_animation = nullptr;
    m_frames.clear();
    m_fresh = QPixmap();
    m_freshTime = -1;
}

void BusyBarPacer::prepareFrame(int time)
{
    if (!m_caching || !m_bar->isVisible())
        return;
    const int step = fusionStep(time);
    const auto known = m_frames.find(step);
    if (known != m_frames.end() && known->verified)
        return;
    m_fresh = render();
    m_freshTime = time;
    if (known == m_frames.end()) {
        m_frames.insert(step, Frame{m_fresh, false});
    } else if (known->pixels.toImage() == m_fresh.toImage()) {
        known->verified = true;
    } else {
        // Not the Fusion of Qt 5.15: from now on it paints every frame.
        m_caching = false;
        m_frames.clear();
    }
}

const QPixmap* BusyBarPacer::cachedFrame() const
{
    if (!m_animation || !isBusy())
        return nullptr;
    const int time = m_animation->currentTime();
    if (time == m_freshTime)
        return &m_fresh;
    const auto known = m_frames.find(fusionStep(time));
    return known != m_frames.end() && known->verified ? &known->pixels : nullptr;
}

QPixmap BusyBarPacer::render()
{
    // The bar as the window's backing store holds it, with what lies beneath it.
    QWidget* window = m_bar->window();
    m_rendering = true;
    QPixmap pixels = window->grab(QRect(m_bar->mapTo(window, QPoint(0, 0)), m_bar->size()));
    m_rendering = false;
    return pixels;
}
