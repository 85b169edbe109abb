#include "station.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <functional>
#include <thread>
#include <utility>

#include "files.h"
#include "test_window.h"

const QByteArray Station::kKey = "-----BEGIN KEY-----\nU0FNUExF\n-----END KEY-----\n";

Station::Station(devicesim::DeviceOptions options, double clockScale, bool holdBox,
                 const QByteArray& keyFile, const QStringList& alsoListed)
    : device(options),
      pause(std::make_shared<RecordingPause>(clockScale)),
      box(std::make_shared<RecordingResultBox>(holdBox))
{
    device.start();
    // Through the fast clock's lengths, as the device's own delays are real time.
    const bool restartInTime =
        std::chrono::duration<double>(options.restartDelay).count() < 15.0 * clockScale;
    const bool fillsTheLine = options.floodBytes > 0 || keyFile.size() > 64 * 1024;
    pause->setPace([this, restartInTime, fillsTheLine](double seconds) {
        const devicesim::SimulatedDevice& paced = *pacedDevice.load();
        if (seconds == 15.0 && restartInTime && &paced == &device) {
            // A restart shorter than the pause before the key check is over when it ends.
            paced.waitFor([&] { return paced.isSettled() && !paced.isRestartPending(); },
                          std::chrono::seconds(20));
        }
        if (seconds != 0.01 || fillsTheLine)
            return;
        const auto traffic = [&] { return paced.received().size() + paced.sent().size(); };
        const std::size_t seen = m_trafficAtLastPoll.exchange(0);
        paced.waitFor([&] { return paced.isSettled() || traffic() > seen; },
                      std::chrono::seconds(20));
        m_trafficAtLastPoll = traffic();
    });
    layKey(dir.path(), keyFile);
    // A device with a link is listed, and connected, under the link's name, as an adapter is.
    const std::string own = device.linkPath().empty() ? device.slavePath() : device.linkPath();
    qputenv("TOVARO_SERIAL_PORTS",
            QFile::encodeName((QStringList{QString::fromStdString(own)} + alsoListed).join(':')));
    window = std::make_unique<PC_software>(
        PC_software::Platform{pause, box, dir.path(), [this](std::function<void()> body) {
                                  ++threadStarts;
                                  return std::thread(std::move(body));
                              }});
    window->show();
    window->pushButton_2->click();
}

QList<double> Station::schedulePauses() const
{
    QList<double> pauses;
    for (double length : pause->lengths()) {
        if (length != 0.01)
            pauses << length;
    }
    return pauses;
}

QByteArray Station::received() const
{
    device.waitForSettled(std::chrono::seconds(20));
    return QByteArray::fromStdString(device.received());
}

bool Station::runEnded(int boxes) const
{
    // The :: is needed because the member of the same name hides the free function.
    return ::runEnded(*window, *box, boxes);
}

bool Station::passIsTrue() const
{
    // The listing is searched for from the restart onwards, so one sent earlier does not count.
    const std::string bytes = device.received();
    const auto restart = bytes.find("restart\r");
    return device.storedKey().has_value() && device.exists("/factory/client.key.bin") &&
           restart != std::string::npos &&
           bytes.find("ls /factory\r", restart) != std::string::npos;
}

qint64 Station::bytesWaiting()
{
    StopToken stop;
    auto connection = window->ser.connection(stop);
    // -1 stands both for no connection and for a count that could not be had.
    return connection ? connection->bytesWaiting().value_or(-1) : -1;
}
