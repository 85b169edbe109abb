// Every fault at every point of a run: the operator closes the link, the device hangs up, the
// window closes. The tool must not crash, must free the run guard, must write nothing after
// the fault and must never call a run PASS that did not store and find the key.
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "app/gui_handover.h"
#include "provision/run_guard.h"
#include "run_script.h"
#include "station.h"

using devicesim::DeviceOptions;
using namespace std::chrono_literals;

namespace {

constexpr double kClockScale = 0.02;
// The pauses of a passing run before its result box, and what the device has been sent when
// the run reaches each of them.
const QStringList& passingRun()
{
    static const QStringList steps = [] {
        const QStringList all = run_script::fullRun({1}, {1}, Station::kKey);
        return all.mid(0, all.indexOf(QRegularExpression("box .*")));
    }();
    return steps;
}

int schedulePauses()
{
    return int(run_script::pauses(passingRun()).size());
}

QByteArray sentBeforePause(int point)
{
    int seen = -1;
    for (int i = 0; i < passingRun().size(); ++i) {
        if (passingRun()[i].startsWith("pause ") && ++seen == point)
            return run_script::sent(passingRun().mid(0, i));
    }
    return run_script::sent(passingRun());
}

// The first pause after the key check's verdict is known.
int firstPauseAfterKeyCheck()
{
    const int wait = passingRun().indexOf(QRegularExpression("wait client.key.bin .*"));
    return int(run_script::pauses(passingRun().mid(0, wait)).size());
}

enum class Fault { CloseLink, HangUp, CloseWindow };

// Carries a request from the run thread to the GUI thread through the tool's own hand-over, and
// lets the run thread wait until it has been carried out.
class GuiRequest {
public:
    explicit GuiRequest(std::function<void()> action)
        : m_handOver(&m_owner), m_action(std::move(action))
    {
    }
    void requestAndWait()
    {
        request();
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_done; });
    }
    void request()
    {
        m_handOver.post([this] {
            m_action();
            std::lock_guard lock(m_mutex);
            m_done = true;
            m_changed.notify_all();
        });
    }
    bool done()
    {
        std::lock_guard lock(m_mutex);
        return m_done;
    }

private:
    QObject m_owner;
    GuiHandOver m_handOver;
    std::function<void()> m_action;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
};

}  // namespace

Q_DECLARE_METATYPE(Fault)

class FaultMatrixTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { QTRY_COMPARE(runGuardValue(), 0); }

    // At the k-th pause of the schedule, or while the result box is open (k = 12).
    void shouldSurviveEveryFaultAtEveryPause_data()
    {
        QTest::addColumn<int>("point");
        QTest::addColumn<Fault>("fault");
        const QStringList names{"close link", "hang up", "close window"};
        for (int point = 0; point <= schedulePauses(); ++point) {
            for (int f = 0; f < 3; ++f) {
                const QString at = point < schedulePauses() ? QStringLiteral("pause %1").arg(point)
                                                            : QStringLiteral("result box");
                QTest::addRow("%s at %s", qPrintable(names[f]), qPrintable(at))
                    << point << Fault(f);
            }
        }
    }

    void shouldSurviveEveryFaultAtEveryPause()
    {
        QFETCH(int, point);
        QFETCH(Fault, fault);
        DeviceOptions options;
        options.restartDelay = 50ms;
        const bool atBox = point == schedulePauses();
        Station station(options, kClockScale, /*holdBox=*/atBox);
        std::atomic<qsizetype> receivedAtFault{-1};

        GuiRequest onGui([&] {
            if (fault == Fault::CloseLink)
                station.window->pushButton_2->click();
            else
                station.window.reset();
        });
        std::atomic<int> schedulePause{0};
        station.pause->setHook([&](int, double seconds, StopToken& stop) {
            if (seconds == 0.01 || schedulePause++ != point)
                return;
            // Bytes written before the fault may still be on their way through the pty.
            const auto before = size_t(sentBeforePause(point).size());
            station.device.waitFor([&] { return station.device.received().size() >= before; }, 5s);
            receivedAtFault = qsizetype(station.received().size());
            if (fault == Fault::HangUp) {
                station.device.stop();
            } else if (fault == Fault::CloseLink) {
                onGui.requestAndWait();
            } else {
                // The window goes while this run is inside its pause: the pause must end.
                onGui.request();
                stop.sleepFor(60s);
            }
        });

        station.window->pushButton_25->click();
        if (atBox) {
            QVERIFY(station.box->waitForShown(1, 20s));
            receivedAtFault = qsizetype(station.device.received().size());
            if (fault == Fault::HangUp)
                station.device.stop();
            else if (fault == Fault::CloseLink)
                station.window->pushButton_2->click();
            else
                station.window.reset();
            station.box->dismiss();
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(receivedAtFault >= 0, 20000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(fault != Fault::CloseWindow || onGui.done() || atBox, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!station.window || station.runEnded(1) ||
                                     (station.runEnded(0) && station.box->shown().isEmpty()),
                                 20000);

        QCOMPARE(runGuardValue(), 0);
        QTest::qWait(20);
        QCOMPARE(qsizetype(station.received().size()), qsizetype(receivedAtFault));
        if (station.box->shown().contains("PASS/Result/0"))
            QVERIFY(station.passIsTrue());
        if (station.window && !atBox) {
            // A fault before the key check is never a pass.
            if (point < firstPauseAfterKeyCheck())
                QVERIFY(!station.box->shown().contains("PASS/Result/0"));
            QCOMPARE(station.window->pushButton_25->text(), QString("Start\n Certificate"));
        }
    }

    // The device hangs up right after it has answered a command. The window lets go of the
    // port, and the status line keeps the run's own ending: the run may see the loss first, by
    // a read or write that fails, and leave before the link's watch has looked.
    void shouldSurviveAHangUpAfterEveryCommand_data()
    {
        QTest::addColumn<QString>("command");
        for (const char* command :
             {"root", "cd", "echo", "stop", "teeStoreKey", "rm", "restart", "ls"})
            QTest::newRow(command) << QString(command);
    }

    void shouldSurviveAHangUpAfterEveryCommand()
    {
        QFETCH(QString, command);
        DeviceOptions options;
        options.restartDelay = 50ms;
        options.hangupAfter = {command.toStdString()};
        Station station(options, kClockScale);

        station.window->pushButton_25->click();
        QTRY_VERIFY_WITH_TIMEOUT(station.device.isHungUp(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(station.runEnded(1) || station.runEnded(0), 20000);

        QCOMPARE(runGuardValue(), 0);
        if (station.box->shown().contains("PASS/Result/0"))
            QVERIFY(station.passIsTrue());
        QCOMPARE(station.window->pushButton_25->text(), QString("Start\n Certificate"));
        QTRY_COMPARE_WITH_TIMEOUT(station.window->pushButton_2->text(), QString("Connect"), 20000);
        const QString status = station.window->label_2->text();
        QVERIFY2(
            QStringList({"Successful", "Fail!", "Connection lost! Check the device, try again."})
                .contains(status),
            qPrintable(status));
        // Once the listing has been answered the key check has seen the key.
        if (command != "ls") {
            QVERIFY(!station.box->shown().contains("PASS/Result/0"));
            QCOMPARE(station.window->label_2->styleSheet(), QString("color:red"));
        }
    }
};

QTEST_MAIN(FaultMatrixTest)
#include "tst_fault_matrix.moc"
