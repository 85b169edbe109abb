#pragma once

#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>

class QAbstractAnimation;
class QProgressBar;

// Makes the busy progress bar cheap. Qt runs the style's busy animation on its 16 ms animation
// timer and repaints the bar about 60 times a second; the pacer takes the animation off that
// timer and advances its clock from a coarse one, so the stripes move as fast, in fewer and
// larger steps, and paints the few frames the stripes cycle through from a cache. Once the bar
// is no longer busy, the animation's next update is left unaccepted and the style ends it,
// where Fusion would keep an empty bar animating for good.
//
// Relies on Qt 5.15: the animation is the bar's QProgressStyleAnimation child; Fusion's frame
// is the same for all times in one step, so only Fusion's frames are cached and any other style
// paints every frame. Moved: no pacing, or no cache; the bar looks the same.
// GUI thread only.
class BusyBarPacer final : public QObject {
    Q_OBJECT

public:
    // Milliseconds on a steady clock; tests drive their own.
    using Clock = std::function<qint64()>;
    // Every wake-up of the GUI thread costs, busy bar or not: 8 frames a second move Fusion's
    // 60 pixels a second in steps of 7 or 8, well under half its 22-pixel stripe period, so
    // they still move forward to the eye.
    static constexpr std::chrono::milliseconds kFrame{125};

    // A child of `bar`, which it watches from now on.
    explicit BusyBarPacer(QProgressBar* bar, Clock clock = {});

    // The animation driven now: null before the bar's first busy frame, after the style ended
    // it, and when it was not found where expected.
    QAbstractAnimation* pacedAnimation() const;
    bool isTicking() const { return m_ticks.isActive(); }
    bool isCachingFrames() const { return m_caching; }
    // Moves the animation's clock to now; the coarse timer calls it every frame.
    void advance();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Frame {
        QPixmap pixels;
        bool verified = false;  // matched a second rendering of its step
    };

    bool isBusy() const;
    void takeOver();
    void release();
    void prepareFrame(int time);
    const QPixmap* cachedFrame() const;
    QPixmap render();

    QProgressBar* const m_bar;
    const Clock m_clock;
    QTimer m_ticks;
    QPointer<QAbstractAnimation> m_animation;
    qint64 m_animationStart = 0;  // the animation's time when taken over
    qint64 m_clockStart = 0;      // the clock then

    bool m_caching;  // the style is one whose frames may be cached
    bool m_rendering = false;
    QHash<int, Frame> m_frames;  // by Fusion's step
    QPixmap m_fresh;             // rendered at m_freshTime, whatever its step
    int m_freshTime = -1;
};
