// Whole runs of the real window against the simulated device, on a fast clock.
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/Test_Tool.h"
#include "devicesim/simulated_device.h"
#include "provision/run_guard.h"
#include "recording_pause.h"
#include "recording_result_box.h"

using devicesim::DeviceOptions;
using devicesim::LoginMode;
using namespace std::chrono_literals;

namespace {

// 15 s of schedule take 0.75 s here; the device restarts well inside that.
constexpr double kClockScale = 0.05;
const QByteArray kKey = "-----BEGIN KEY-----\nU0FNUExF\n-----END KEY-----\n";

QByteArray script(const QByteArray& logins, const QByteArray& key, int listings)
{
    QByteArray bytes = logins;
    bytes += "cd /home/root/\r";
    bytes += "echo '" + key + "' > Device.key.encrypted\r";
    bytes += "stop\r";
    bytes += "teeStoreKey -g -e -f Device.key.encrypted\r";
    bytes += "rm -rf /factory/client.*\r";
    bytes += "rm -rf Device.key.encrypted\r";
    bytes += "restart\r";
    for (int i = 0; i < listings; ++i)
        bytes += "ls /factory\r";
    return bytes;
}

// The schedule's own pauses, without the 10 ms polls of the waits.
QList<double> schedule(bool secondLogin, const QString& ending)
{
    QList<double> pauses{0.2, 0.2, 0.2};
    if (secondLogin)
        pauses << 2;
    if (ending == "login failure")
        return pauses << 2 << 0.2 << 0.2 << 0.2;
    pauses << 1 << 0.1 << 2 << 0.1 << 15 << 0.2 << 0.5 << 0.3 << 0.3;
    return pauses;
}

// One bench: a simulated device on a pty and the tool's window connected to it.
struct Bench {
    explicit Bench(DeviceOptions options, bool holdBox = false,
                   const QByteArray& keyFile = kKey)
        : device(std::move(options)),
          pause(std::make_shared<RecordingPause>(kClockScale)),
          box(std::make_shared<RecordingResultBox>(holdBox))
    {
        device.start();
        QFile key(dir.filePath("Tovaro_5816K.key.encrypted"));
        if (key.open(QIODevice::WriteOnly))
            key.write(keyFile);
        key.close();
        qputenv("TOVARO_SERIAL_PORTS", QByteArray::fromStdString(device.slavePath()));
        window = std::make_unique<PC_software>(PC_software::Platform{pause, box, dir.path()});
        window->show();
        window->pushButton_2->click();
    }

    QList<double> schedulePauses() const
    {
        QList<double> pauses;
        for (double length : pause->lengths()) {
            if (length != 0.01)
                pauses << length;
        }
        return pauses;
    }

    QByteArray received() const { return QByteArray::fromStdString(device.received()); }

    devicesim::SimulatedDevice device;
    std::shared_ptr<RecordingPause> pause;
    std::shared_ptr<RecordingResultBox> box;
    QTemporaryDir dir;
    std::unique_ptr<PC_software> window;
};

// The run has shown its last status and let the guard go.
bool runEnded(const Bench& bench, int boxes)
{
    const QString status = bench.window->label_2->text();
    const bool ending = status != "Waiting" && !status.startsWith("Waiting ");
    return ending && runGuardValue() == 0 && bench.box->shown().size() == boxes;
}

// Parks the run thread at the first pause of a given length until released.
class PauseGate {
public:
    PauseGate(RecordingPause& pause, double length)
    {
        pause.setHook([this, length](int, double seconds) {
            if (seconds != length)
                return;
            std::unique_lock lock(m_mutex);
            m_reached = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released; });
        });
    }
    bool reached()
    {
        std::lock_guard lock(m_mutex);
        return m_reached;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_reached = false;
    bool m_released = false;
};

}  // namespace

class ProvisioningTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { QTRY_COMPARE(runGuardValue(), 0); }

    void shouldProvisionToEachEnding_data()
    {
        QTest::addColumn<int>("login");
        QTest::addColumn<bool>("storeFails");
        QTest::addColumn<int>("restartMs");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QByteArray>("transcript");

        const QByteArray once = "root\r";
        const QByteArray twice = "root\rroot\r";
        QTest::newRow("pass") << int(LoginMode::Always) << false << 100 << "pass"
                              << script(once, kKey, 1);
        QTest::newRow("pass after the second login")
            << int(LoginMode::Second) << false << 100 << "pass" << script(twice, kKey, 1);
        QTest::newRow("key store fails") << int(LoginMode::Always) << true << 100 << "fail"
                                         << script(once, kKey, 2);
        QTest::newRow("restart slower than the key check")
            << int(LoginMode::Always) << false << 60000 << "fail" << script(once, kKey, 2);
        QTest::newRow("silent device") << int(LoginMode::Never) << false << 100 << "login failure"
                                       << twice;
    }

    void shouldProvisionToEachEnding()
    {
        QFETCH(int, login);
        QFETCH(bool, storeFails);
        QFETCH(int, restartMs);
        QFETCH(QString, ending);
        QFETCH(QByteArray, transcript);
        DeviceOptions options;
        options.login = LoginMode(login);
        options.storeFails = storeFails;
        options.restartDelay = std::chrono::milliseconds(restartMs);
        // The key file ends in a line feed; the echo command carries it inside the quotes.
        Bench bench(options);

        bench.window->pushButton_25->click();
        QTRY_VERIFY_WITH_TIMEOUT(runEnded(bench, ending == "login failure" ? 0 : 1), 20000);

        PC_software& w = *bench.window;
        QCOMPARE(bench.received(), transcript);
        QCOMPARE(bench.schedulePauses(), schedule(login == int(LoginMode::Second), ending));
        QCOMPARE(w.pushButton_25->text(), QString("Start\n Certificate"));
        QCOMPARE(w.progressBar->minimum(), 0);
        QCOMPARE(w.progressBar->maximum(), 1);
        QCOMPARE(w.progressBar->value(), ending == "pass" ? 1 : 0);
        if (ending == "pass") {
            QCOMPARE(w.label_2->text(), QString("Successful"));
            QCOMPARE(w.label_2->styleSheet(), QString("color:green"));
            QCOMPARE(bench.box->shown(), QStringList{"PASS/Result/0"});
            QCOMPARE(bench.device.storedKey().value_or(""), kKey.toStdString() + "\n");
        } else if (ending == "fail") {
            QCOMPARE(w.label_2->text(), QString("Fail!"));
            QCOMPARE(w.label_2->styleSheet(), QString("color:red"));
            QCOMPARE(bench.box->shown(), QStringList{"FAIL/Result/16"});
        } else {
            QCOMPARE(w.label_2->text(), QString("System not ready! Please check and try again!"));
            QCOMPARE(w.label_2->styleSheet(), QString("color:red"));
            QVERIFY(bench.box->shown().isEmpty());
            QVERIFY(w.file_path.isEmpty());
        }
        QVERIFY(w.ser.isOpen());
    }

    void shouldStoreTheKeyByteExact_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("LF") << QByteArray("AAA\nBBB\n") << QByteArray("AAA\nBBB\n\n");
        QTest::newRow("CR LF") << QByteArray("AAA\r\nBBB\r\n") << QByteArray("AAA\nBBB\n\n");
        QTest::newRow("CR") << QByteArray("AAA\rBBB") << QByteArray("AAA\nBBB\n");
        QTest::newRow("quotes that would run commands")
            << QByteArray("A'; rm -rf /factory ;'B\n'") << QByteArray("A'; rm -rf /factory ;'B\n'\n");
        QTest::newRow("the sample key") << QByteArray() << QByteArray();
    }

    void shouldStoreTheKeyByteExact()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, stored);
        if (file.isEmpty()) {
            QFile sample(QFINDTESTDATA("../../devicesim/sample/Tovaro_5816K.key.encrypted"));
            QVERIFY(sample.open(QIODevice::ReadOnly));
            file = sample.readAll();
            QCOMPARE(file.size(), 2379);
            stored = file + "\n";
        }
        DeviceOptions options;
        options.restartDelay = 100ms;
        Bench bench(options, false, file);

        bench.window->pushButton_25->click();
        QTRY_VERIFY_WITH_TIMEOUT(runEnded(bench, 1), 20000);

        QCOMPARE(bench.box->shown(), QStringList{"PASS/Result/0"});
        QCOMPARE(QByteArray::fromStdString(bench.device.storedKey().value_or("")), stored);
        // The device ran the script's commands and nothing that came from inside the key.
        QStringList programs;
        for (const auto& argv : bench.device.executed())
            programs << QString::fromStdString(argv.empty() ? "" : argv.front());
        QCOMPARE(programs, QStringList({"cd", "echo", "stop", "teeStoreKey", "rm", "rm", "restart",
                                        "ls"}));
    }

    void shouldSendNothingDestructiveWithoutAKey()
    {
        DeviceOptions options;
        options.restartDelay = 100ms;
        Bench bench(options);
        QVERIFY(QFile::remove(bench.dir.filePath("Tovaro_5816K.key.encrypted")));

        bench.window->pushButton_25->click();
        QTRY_VERIFY_WITH_TIMEOUT(runEnded(bench, 1), 20000);

        QCOMPARE(bench.received(), QByteArray("root\rcd /home/root/\r"));
        QVERIFY(bench.device.exists("/factory/client.key.bin"));
        QVERIFY(bench.window->label_2->text().startsWith("Key file not found: "));
        QCOMPARE(bench.window->label_2->styleSheet(), QString("color:red"));
        QCOMPARE(bench.box->shown(), QStringList{"FAIL/Result/16"});
        QCOMPARE(bench.window->file_path, bench.dir.path());
    }

    void shouldStartOneRunForQuickPresses()
    {
        DeviceOptions options;
        options.restartDelay = 100ms;
        Bench bench(options);

        for (int i = 0; i < 5; ++i)
            bench.window->pushButton_25->click();
        QTRY_VERIFY_WITH_TIMEOUT(runEnded(bench, 1), 20000);

        QCOMPARE(bench.received(), script("root\r", kKey, 1));
    }

    void shouldStartNoRunWhileTheResultBoxIsOpen()
    {
        DeviceOptions options;
        options.restartDelay = 100ms;
        Bench bench(options, /*holdBox=*/true);
        bench.window->pushButton_25->click();
        QVERIFY(bench.box->waitForShown(1, 20s));
        QTRY_COMPARE(bench.window->pushButton_25->text(), QString("Start\n Certificate"));
        const QByteArray before = bench.received();

        bench.window->pushButton_25->click();
        QTest::qWait(200);
        QCOMPARE(runGuardValue(), 1);
        bench.box->dismiss();
        QTRY_COMPARE(runGuardValue(), 0);

        QCOMPARE(bench.received(), before);
        QCOMPARE(bench.box->shown().size(), 1);
    }

    void shouldEndAsLinkLostWhenTheOperatorDisconnectsMidRun()
    {
        DeviceOptions options;
        options.restartDelay = 100ms;
        Bench bench(options);
        PauseGate gate(*bench.pause, 15);
        bench.window->pushButton_25->click();
        QTRY_VERIFY_WITH_TIMEOUT(gate.reached(), 20000);

        bench.window->pushButton_2->click();  // Disconnect
        QVERIFY(!bench.window->ser.isOpen());
        bench.window->pushButton_25->click();
        QTRY_COMPARE(bench.window->label_2->text(), QString("Com port not connect !"));
        QCOMPARE(bench.window->label_2->styleSheet(), QString("color:red"));
        gate.release();

        QTRY_VERIFY_WITH_TIMEOUT(runEnded(bench, 1), 20000);
        QCOMPARE(bench.box->shown(), QStringList{"FAIL/Result/16"});
        QCOMPARE(bench.window->label_2->text(),
                 QString("Connection lost! Please check the device and try again!"));
        QCOMPARE(bench.window->progressBar->maximum(), 1);
        QCOMPARE(bench.window->progressBar->value(), 0);
        QVERIFY(!bench.received().contains("ls /factory"));
    }

    void shouldEndAsLinkLostWhenTheDeviceHangsUp()
    {
        DeviceOptions options;
        options.restartDelay = 100ms;
        options.hangupAfter = {"stop"};
        Bench bench(options);

        bench.window->pushButton_25->click();
        QTRY_VERIFY_WITH_TIMEOUT(runEnded(bench, 1), 20000);

        QCOMPARE(bench.box->shown(), QStringList{"FAIL/Result/16"});
        QCOMPARE(bench.window->label_2->text(),
                 QString("Connection lost! Please check the device and try again!"));
        QVERIFY(!bench.received().contains("rm -rf"));
    }

    // Closing the window stops the run at its next step; nothing reaches the device after.
    void shouldStopTheRunWhenTheWindowGoes_data()
    {
        QTest::addColumn<double>("parkedAt");
        QTest::newRow("first pause") << 0.2;
        QTest::newRow("before the key check") << 15.0;
        QTest::newRow("result box open") << -1.0;
    }

    void shouldStopTheRunWhenTheWindowGoes()
    {
        QFETCH(double, parkedAt);
        DeviceOptions options;
        options.restartDelay = 100ms;
        Bench bench(options, /*holdBox=*/true);
        // A minute of real time at the parked pause: only the window going away ends it.
        std::atomic<bool> parked{false};
        bench.pause->setHook([&](int, double seconds) {
            if (seconds == parkedAt) {
                parked = true;
                bench.pause->sleepFor(Pause::Seconds(60.0 / kClockScale));
            }
        });
        bench.window->pushButton_25->click();
        if (parkedAt < 0)
            QVERIFY(bench.box->waitForShown(1, 20s));
        else
            QTRY_VERIFY_WITH_TIMEOUT(parked, 20000);
        const QByteArray before = bench.received();

        bench.window.reset();

        QCOMPARE(runGuardValue(), 0);
        QTest::qWait(100);
        QCOMPARE(bench.received(), before);
    }
};

QTEST_MAIN(ProvisioningTest)
#include "tst_provisioning.moc"
