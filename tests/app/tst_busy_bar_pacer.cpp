// The busy bar's pacer: the style's stripes move on a clock the test drives, as fast and as
// they look without it; the style's animation ends once the bar is no longer busy; an
// animation or a style it does not know is left as it is.
#include <QAbstractAnimation>
#include <QPainter>
#include <QProgressBar>
#include <QProxyStyle>
#include <QScopeGuard>
#include <QStyleFactory>
#include <QStyleOption>
#include <QtTest>

#include <functional>
#include <memory>

#include "app/Test_Tool.h"
#include "app/busy_bar_pacer.h"
#include "busy_bar_probes.h"
#include "provision/run_guard.h"
#include "test_window.h"

namespace {

// What the window shows where the bar is.
QImage onScreen(QProgressBar* bar)
{
    QWidget* window = bar->window();
    return window->grab(QRect(bar->mapTo(window, QPoint(0, 0)), bar->size())).toImage();
}

// The tool's window, its bar paced on a clock the test moves.
struct PacedWindow {
    PacedWindow() : window(makeTestWindow())
    {
        delete bar()->findChild<BusyBarPacer*>();  // the window's own, on the real clock
        pacer = new BusyBarPacer(bar(), [this] { return now; });
        window->show();
    }
    QProgressBar* bar() const { return window->progressBar; }
    void advance(qint64 ms)
    {
        now += ms;
        pacer->advance();
    }

    std::unique_ptr<PC_software> window;
    BusyBarPacer* pacer = nullptr;
    qint64 now = 5000;
};

// A busy animation not made by Qt's styles, which, like theirs, ends when an update to its
// bar is not accepted.
class ForeignAnimation final : public QAbstractAnimation {
public:
    ForeignAnimation(QWidget* target, QObject* parent)
        : QAbstractAnimation(parent), m_target(target)
    {
    }
    int duration() const override { return -1; }

protected:
    void updateCurrentTime(int) override
    {
        QEvent update(QEvent::StyleAnimationUpdate);
        update.setAccepted(false);
        QCoreApplication::sendEvent(m_target, &update);
        if (!update.isAccepted())
            stop();
    }

private:
    QWidget* m_target;
};

// Fusion with busy bars that do not animate.
class StillBusyStyle final : public QProxyStyle {
public:
    StillBusyStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        if (element == CE_ProgressBarContents) {
            painter->fillRect(option->rect, Qt::darkBlue);
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

// Fusion's stripes with more drawn over them.
class OverlaidFusionStyle final : public QProxyStyle {
public:
    using Overlay = std::function<void(QPainter*, const QRect&, const QProgressBar*)>;
    explicit OverlaidFusionStyle(Overlay overlay)
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))),
          m_overlay(std::move(overlay))
    {
    }
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        QProxyStyle::drawControl(element, option, painter, widget);
        if (element == CE_ProgressBarContents)
            m_overlay(painter, option->rect, qobject_cast<const QProgressBar*>(widget));
    }

private:
    Overlay m_overlay;
};

enum class Look { Fusion, TimeStamped, WallClock, Application };

}  // namespace

Q_DECLARE_METATYPE(Look)

class BusyBarPacerTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { QTRY_COMPARE(runGuardValue(), 0); }

    void shouldTakeTheStylesAnimationOffQtsTimer()
    {
        PacedWindow w;
        QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
        const UpdateCounter* updates = new UpdateCounter(w.bar());

        w.bar()->setRange(0, 0);
        QTRY_VERIFY(w.pacer->pacedAnimation());

        QCOMPARE(w.pacer->pacedAnimation(), styleAnimation(w.bar()));
        QCOMPARE(w.pacer->pacedAnimation()->state(), QAbstractAnimation::Paused);
        QVERIFY(w.pacer->isTicking());
        // Qt's timer would send an update every 16 ms; the driven clock stands still.
        const int before = updates->count();
        QTest::qWait(300);
        QCOMPARE(updates->count(), before);
        w.advance(BusyBarPacer::kFrame.count());
        QCOMPARE(updates->count(), before + 1);
    }

    void shouldMoveTheStylesStripesAsFastAndAsTheyLookWithoutIt_data()
    {
        QTest::addColumn<Look>("look");
        QTest::addColumn<bool>("recoloured");  // half-way, after every step has been cached
        QTest::newRow("Fusion's stripes") << Look::Fusion << false;
        QTest::newRow("Fusion's stripes, recoloured half-way") << Look::Fusion << true;
        QTest::newRow("a style that draws more than the stripes") << Look::TimeStamped << false;
        QTest::newRow("a style that reads the wall clock") << Look::WallClock << false;
        // Whatever the platform gives the tool (Windows' own styles under Wine).
        QTest::newRow("the application's style") << Look::Application << false;
    }

    void shouldMoveTheStylesStripesAsFastAndAsTheyLookWithoutIt()
    {
        QFETCH(Look, look);
        QFETCH(bool, recoloured);
        // Only Fusion's frames repeat within one of its steps, which is what the cache keeps.
        // The application's, as the bar's style sheet draws with it.
        const QString applicationStyle = QApplication::style()->objectName();
        const auto restore = qScopeGuard([&] {
            if (look == Look::Fusion)
                QApplication::setStyle(QStyleFactory::create(applicationStyle));
        });
        if (look == Look::Fusion)
            QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        // The animation's time written over the stripes: no two times look the same.
        OverlaidFusionStyle timeStamping([](QPainter* painter, const QRect& rect,
                                            const QProgressBar* bar) {
            if (const auto* animation = bar ? styleAnimation(bar) : nullptr)
                painter->drawText(rect, Qt::AlignCenter, QString::number(animation->currentTime()));
        });
        // A glow placed by a clock other than the animation's, as Windows' Vista style places its
        // glow by the wall clock: two renderings of one step match until it moves.
        int wallClock = 0;
        OverlaidFusionStyle wallClockGlow(
            [&wallClock](QPainter* painter, const QRect& rect, const QProgressBar*) {
                painter->fillRect(
                    QRect(rect.left() + wallClock * 9 % rect.width(), rect.top(), 6, rect.height()),
                    Qt::white);
            });
        PacedWindow w;
        if (look == Look::TimeStamped)
            w.bar()->setStyle(&timeStamping);
        else if (look == Look::WallClock)
            w.bar()->setStyle(&wallClockGlow);
        const bool fusionFrames =
            look == Look::Fusion ||
            (look == Look::Application && QApplication::style()->objectName().compare(
                                              QLatin1String("fusion"), Qt::CaseInsensitive) == 0);
        QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
        w.bar()->setRange(0, 0);
        QTRY_VERIFY(w.pacer->pacedAnimation());
        QAbstractAnimation* animation = w.pacer->pacedAnimation();

        // Frames as a loaded timer delivers them, 90 to 120 ms apart (and so 5 to 7 of
        // Fusion's 22 steps): each step comes up several times.
        const QPalette original = w.bar()->palette();
        QPalette green = original;
        green.setColor(QPalette::Highlight, Qt::darkGreen);
        constexpr int kRecolouredFrom = 34;
        // The glow stands still until every step has come up many times, then moves.
        const int frameCount = look == Look::WallClock ? 160 : 66;
        const int glowMovesFrom = frameCount - 10;
        int expected = animation->currentTime();
        QList<int> times;
        QList<QImage> frames{onScreen(w.bar())};
        for (int k = 1; k <= frameCount; ++k) {
            if (recoloured && k == kRecolouredFrom)
                w.bar()->setPalette(green);
            if (k >= glowMovesFrom)
                wallClock = k;
            const int late = 90 + k * 37 % 31;
            w.advance(late);
            expected += late;
            QCOMPARE(animation->currentTime(), expected);
            times << animation->currentTime();
            frames << onScreen(w.bar());
            // Other styles may draw the same frame twice; Fusion's stripes move every step.
            if (fusionFrames)
                QVERIFY2(frames.last() != frames[k - 1], qPrintable(QString::number(k)));
        }
        QCOMPARE(w.pacer->isCachingFrames(), fusionFrames);

        // The style alone, at the same times. Windows' Vista style places its glow by the wall
        // clock, not by the animation's time, so its frames cannot be replayed at those times.
        const bool wallClockFrames = look == Look::Application &&
                                     QApplication::style()->objectName().compare(
                                         QLatin1String("windowsvista"), Qt::CaseInsensitive) == 0;
        delete w.pacer;
        for (int k = 0; k < times.size() && !wallClockFrames; ++k) {
            w.bar()->setPalette(recoloured && k + 1 >= kRecolouredFrom ? green : original);
            wallClock = k + 1 >= glowMovesFrom ? k + 1 : 0;
            animation->setCurrentTime(times[k]);
            QVERIFY2(onScreen(w.bar()) == frames[k + 1], qPrintable(QString::number(k + 1)));
        }
        w.bar()->setRange(0, 1);
        w.bar()->setStyle(nullptr);
    }

    void shouldEndTheStylesAnimationOnceTheBarIsNoLongerBusy_data()
    {
        QTest::addColumn<int>("value");  // -2: the window hidden, the bar still busy
        QTest::newRow("empty, as after FAIL") << 0;
        QTest::newRow("full, as after PASS") << 1;
        QTest::newRow("its window hidden") << -2;
    }

    void shouldEndTheStylesAnimationOnceTheBarIsNoLongerBusy()
    {
        QFETCH(int, value);
        PacedWindow w;
        QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
        w.bar()->setRange(0, 0);
        QTRY_VERIFY(w.pacer->pacedAnimation());
        w.advance(BusyBarPacer::kFrame.count());

        if (value == -2) {
            w.window->hide();
        } else {
            w.bar()->setRange(0, 1);
            w.bar()->setValue(value);
        }
        QCoreApplication::processEvents();
        w.advance(BusyBarPacer::kFrame.count());

        QVERIFY(!w.pacer->isTicking());
        QVERIFY(!w.pacer->pacedAnimation());
        QTRY_VERIFY(!styleAnimation(w.bar()));
        const UpdateCounter* updates = new UpdateCounter(w.bar());
        QTest::qWait(300);
        QCOMPARE(updates->count(), 0);

        // The next busy stretch is paced again.
        w.window->show();
        w.bar()->setRange(0, 0);
        QTRY_VERIFY(w.pacer->pacedAnimation());
        QVERIFY(w.pacer->isTicking());
    }

    // An update the bar does not accept ends the animation that sent it.
    void shouldRefuseUpdatesOnlyToAnEmptyOrFullBar_data()
    {
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");  // below the minimum: reset()
        QTest::addColumn<bool>("accepted");
        QTest::newRow("busy") << 0 << 0 << 0 << true;
        QTest::newRow("empty") << 0 << 1 << 0 << false;
        QTest::newRow("full") << 0 << 1 << 1 << false;
        QTest::newRow("reset") << 0 << 100 << -1 << false;
        QTest::newRow("part way, which some styles animate") << 0 << 100 << 50 << true;
        QTest::newRow("equal bounds other than 0, not a busy bar") << 5 << 5 << 5 << false;
    }

    void shouldRefuseUpdatesOnlyToAnEmptyOrFullBar()
    {
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(int, value);
        QFETCH(bool, accepted);
        QProgressBar bar;
        new BusyBarPacer(&bar, [] { return 0; });
        bar.setRange(minimum, maximum);
        if (value < minimum)
            bar.reset();
        else
            bar.setValue(value);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));

        QEvent update(QEvent::StyleAnimationUpdate);
        update.setAccepted(false);
        QCoreApplication::sendEvent(&bar, &update);

        QCOMPARE(update.isAccepted(), accepted);
    }

    void shouldLeaveAnAnimationItDoesNotKnowOnItsOwnTimer_data()
    {
        QTest::addColumn<bool>("childOfTheBar");
        QTest::newRow("a child of the bar of another class") << true;
        QTest::newRow("not a child of the bar") << false;
    }

    void shouldLeaveAnAnimationItDoesNotKnowOnItsOwnTimer()
    {
        QFETCH(bool, childOfTheBar);
        StillBusyStyle style;
        QObject elsewhere;
        QProgressBar bar;
        bar.setStyle(&style);
        auto* pacer = new BusyBarPacer(&bar, [] { return 0; });
        bar.setRange(0, 0);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        const UpdateCounter* updates = new UpdateCounter(&bar);
        QPointer<ForeignAnimation> animation(
            new ForeignAnimation(&bar, childOfTheBar ? static_cast<QObject*>(&bar) : &elsewhere));
        animation->start();

        QTRY_VERIFY(updates->count() >= 5);
        QVERIFY(!pacer->pacedAnimation());
        QVERIFY(!pacer->isTicking());
        QCOMPARE(animation->state(), QAbstractAnimation::Running);

        bar.setRange(0, 1);
        bar.setValue(0);
        QTRY_COMPARE(animation->state(), QAbstractAnimation::Stopped);
    }
};

QTEST_MAIN(BusyBarPacerTest)
#include "tst_busy_bar_pacer.moc"
