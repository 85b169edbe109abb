// The real console a run drives: without its hang-up watch a run would not notice an unplugged
// device in its long pauses, so a watch that cannot start ends the run before anything is sent.
#include <QTemporaryDir>
#include <QtTest>

#include <system_error>
#include <thread>

#include "fake_run.h"
#include "link/serial_link.h"
#include "provision/certificate_run.h"
#include "provision/run_guard.h"
#include "provision/run_texts.h"
#include "pty_pair.h"
#include "run_script.h"

class LinkConsoleTest : public QObject {
    Q_OBJECT

private slots:
    void shouldFailBeforeSendingWhenTheWatchCannotStart()
    {
        PtyPair device;
        QVERIFY(device.isValid());
        SerialLink ser;
        ser.setPortName(device.path());
        QVERIFY(ser.open());
        QTemporaryDir dir;
        FakeRun run;
        QString filePath;
        CertificateRun::Setup s{run, run, dir.path(), &filePath};
        int starts = 0;
        s.startThread = [&](std::function<void()>) -> std::thread {
            ++starts;
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        };

        CertificateRun::start(ser, run, run.stop, s);

        QCOMPARE(starts, 1);
        QCOMPARE(run.steps, run_script::refusal(QString::fromLatin1(run_text::kNoThread)));
        QCOMPARE(runGuardValue(), 0);
        QVERIFY(ser.isOpen());
        QCOMPARE(device.receive(), QByteArray());
        QVERIFY(filePath.isEmpty());
    }
};

QTEST_GUILESS_MAIN(LinkConsoleTest)
#include "tst_link_console.moc"
