// The real console a run drives: a device that hangs up ends the run in the pause or wait it is
// in, through the link's own watch alone. The run starts no thread of its own for it, and
// nothing has to close the link first.
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

#include "fake_run.h"
#include "link/serial_link.h"
#include "process_counters.h"
#include "provision/certificate_run.h"
#include "provision/run_guard.h"
#include "provision/run_texts.h"
#include "pty_pair.h"
#include "recording_pause.h"
#include "run_script.h"

using namespace std::chrono_literals;

class LinkConsoleTest : public QObject {
    Q_OBJECT

private slots:
    void shouldEndTheRunWhereItIsWhenTheDeviceHangsUp_data()
    {
        QTest::addColumn<double>("parkedAt");
        QTest::newRow("in the login wait") << 0.01;
        QTest::newRow("in the pause before the second login") << 2.0;
    }

    void shouldEndTheRunWhereItIsWhenTheDeviceHangsUp()
    {
        QFETCH(double, parkedAt);
        PtyPair device;
        QVERIFY(device.isValid());
        SerialLink ser;
        std::atomic<int> reports{0};
        // No GUI thread to close the link: only the watch can end the run in time.
        ser.setGoneHandler([&] { ++reports; });
        ser.setPortName(device.path());
        QVERIFY(ser.open());
        QVERIFY(ser.isWatched());
        QTemporaryDir dir;
        QString filePath;
        FakeRun view;
        RecordingPause pause;
        std::atomic<bool> parked{false};
        std::atomic<int> threadsWhileParked{0};
        pause.setHook([&](int, double seconds, StopToken& stop) {
            if (seconds != parkedAt || parked)
                return;
            threadsWhileParked = runningThreads();
            parked = true;
            stop.sleepFor(60s);
        });
        const CertificateRun::Setup setup{pause, view, dir.path(), &filePath};
        const int threadsBefore = runningThreads();
        std::atomic<bool> ended{false};
        std::thread run([&] {
            CertificateRun::start(ser, view, view.stop, setup);
            ended = true;
        });
        // A run left parked by a failed check must still end before the test returns.
        const auto joinRun = qScopeGuard([&] {
            view.stop.raise(StopToken::Reason::WindowClosing);
            run.join();
        });
        QTRY_VERIFY_WITH_TIMEOUT(parked, 10000);
        QCOMPARE(device.receive(), QByteArray("root\r"));

        device.hangUp();

        QTRY_VERIFY_WITH_TIMEOUT(ended, 10000);
        QCOMPARE(threadsWhileParked.load(), threadsBefore + 1);  // the run's, and no other
        QCOMPARE(view.stop.reason(), StopToken::Reason::ConnectionClosed);
        QCOMPARE(pause.lengths().back(), parkedAt);
        const QStringList lost =
            run_script::refusal(QString::fromLatin1(run_text::kConnectionLost));
        QCOMPARE(view.steps.mid(view.steps.size() - lost.size()), lost);
        QCOMPARE(runGuardValue(), 0);
        QVERIFY(filePath.isEmpty());
        QCOMPARE(reports.load(), 1);
        QVERIFY(ser.isOpen());
        QCOMPARE(ser.closeIfGone(), SerialLink::Gone::UnderARun);
    }
};

QTEST_GUILESS_MAIN(LinkConsoleTest)
#include "tst_link_console.moc"
