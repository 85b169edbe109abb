#include "provision/certificate_run.h"

#include <QDir>

#include "provision/key_text.h"
#include "provision/link_console.h"
#include "provision/run_guard.h"

namespace {

const QString kStartText = QStringLiteral("Start\n Certificate");
const QString kGreen = QStringLiteral("color:green");
const QString kRed = QStringLiteral("color:red");
constexpr int kWaitLimit = 2;  // seconds, for each wait of both checks

}  // namespace

void CertificateRun::start(SerialLink& ser, RunView& view, StopToken& stop, const Setup& setup)
{
    auto connection = ser.connection(stop);
    if (!connection) {
        view.setStatusStyle(kRed);
        view.setStatus(QStringLiteral("Com port not connect !"));
        return;
    }
    const RunGuardClaim claim;
    if (!claim)
        return;
    LinkConsole console(*connection, setup.pause, stop);
    CertificateRun(console, view, stop, setup).run();
}

CertificateRun::CertificateRun(RunConsole& console, RunView& view, StopToken& stop,
                               const Setup& setup)
    : m_console(console), m_view(view), m_stop(stop), m_setup(setup)
{
}

void CertificateRun::run()
{
    const Ending ending = script();
    if (ending != Ending::Stopped && !finish(ending) && aborted() == Ending::LinkLost)
        finish(Ending::LinkLost);
}

CertificateRun::Ending CertificateRun::script()
{
    m_view.setStartText(QStringLiteral("Writing"));
    m_view.setStatusStyle(kGreen);
    m_view.setStatus(QStringLiteral("Waiting system response"));
    if (!pause(0.2))
        return aborted();
    m_view.setProgressValue(0);
    if (!pause(0.2))
        return aborted();
    m_view.setProgressRange(0, 0);
    if (!pause(0.2))
        return aborted();

    const Check login = check(QStringLiteral("root\r"), QStringLiteral("root@"), 2.0);
    if (login == Check::Aborted)
        return aborted();
    if (login == Check::NotSeen)
        return Ending::LoginFailed;
    m_view.setStatus(QStringLiteral("Waiting Google certificate process complete"));
    if (!pause(1.0) || !send(QStringLiteral("cd /home/root/\r")))
        return aborted();

    // Nothing that changes the device goes out unless the whole key can be sent as it stands.
    *m_setup.filePath = m_setup.keyDirectory;
    const QString path = QDir(m_setup.keyDirectory).filePath(QLatin1String(key_text::kFileName));
    const auto key = key_text::read(path);
    const auto echo = std::holds_alternative<QString>(key)
                          ? key_text::echoCommandBytes(std::get<QString>(key))
                          : std::variant<QByteArray, key_text::Problem>(std::get<1>(key));
    if (const auto* problem = std::get_if<key_text::Problem>(&echo)) {
        m_refusal = key_text::problemText(*problem);
        m_refusalDetail = QDir::toNativeSeparators(path);
        return Ending::KeyRefused;
    }
    if (!sendBytes(std::get<QByteArray>(echo)) || !send(QStringLiteral("stop\r")) || !pause(0.1) ||
        !send(QStringLiteral("teeStoreKey -g -e -f Device.key.encrypted\r")) || !pause(2.0) ||
        !send(QStringLiteral("rm -rf /factory/client.*\r")) ||
        !send(QStringLiteral("rm -rf Device.key.encrypted\r")) || !pause(0.1) ||
        !send(QStringLiteral("restart\r")) || !pause(15.0))
        return aborted();

    const Check stored =
        check(QStringLiteral("ls /factory\r"), QStringLiteral("client.key.bin"), 0);
    if (stored == Check::Aborted || !pause(0.2))
        return aborted();
    m_view.setProgressRange(0, 1);
    if (!pause(0.5))
        return aborted();
    m_view.setStartText(kStartText);
    return stored == Check::Seen ? Ending::Passed : Ending::Failed;
}

bool CertificateRun::finish(Ending ending)
{
    switch (ending) {
        case Ending::Stopped:
            return true;
        case Ending::LoginFailed:
            m_view.setStatus(QStringLiteral("System not ready! Please check and try again!"));
            m_view.setStatusStyle(kRed);
            m_view.setStartText(kStartText);
            if (!pause(0.2))
                return false;
            m_view.setProgressRange(0, 1);
            if (!pause(0.2))
                return false;
            m_view.setProgressValue(0);
            return pause(0.2);
        case Ending::Passed:
        case Ending::Failed: {
            const bool passed = ending == Ending::Passed;
            m_view.setStatus(passed ? QStringLiteral("Successful") : QStringLiteral("Fail!"));
            m_view.setStatusStyle(passed ? kGreen : kRed);
            if (!pause(0.3))
                return false;
            m_view.setProgressValue(passed ? 1 : 0);
            if (!pause(0.3))
                return false;
            m_setup.resultBox.MessageBox(passed ? QStringLiteral("PASS") : QStringLiteral("FAIL"),
                                         QStringLiteral("Result"), passed ? MB_OK : MB_ICONERROR,
                                         m_stop);
            return true;
        }
        case Ending::LinkLost:
        case Ending::KeyRefused:
            if (ending == Ending::LinkLost)
                m_view.setStatus(QStringLiteral("Connection lost! Check the device, try again."),
                                 QStringLiteral("The serial link closed or failed during the run; "
                                                "the device may hold part of the script."));
            else
                m_view.setStatus(m_refusal, m_refusalDetail);
            m_view.setStatusStyle(kRed);
            m_view.setProgressRange(0, 1);
            m_view.setProgressValue(0);
            m_view.setStartText(kStartText);
            m_setup.resultBox.MessageBox(QStringLiteral("FAIL"), QStringLiteral("Result"),
                                         MB_ICONERROR, m_stop);
            return true;
    }
    return true;
}

CertificateRun::Ending CertificateRun::aborted() const
{
    return m_stop.reason() == StopToken::Reason::WindowClosing ? Ending::Stopped : Ending::LinkLost;
}

CertificateRun::Check CertificateRun::check(const QString& command, const QString& expected,
                                            double pauseBeforeRetry)
{
    // What came before this check (boot log, echoes, service messages, a previous device's
    // prompt) is no answer to it.
    if (m_stop.raised() || !m_console.discardInput())
        return Check::Aborted;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1 && pauseBeforeRetry > 0 && !pause(pauseBeforeRetry))
            return Check::Aborted;
        if (!send(command) || m_stop.raised())
            return Check::Aborted;
        const int seen = m_console.waitFor(expected, kWaitLimit);
        if (m_stop.raised())
            return Check::Aborted;
        if (seen == 1)
            return Check::Seen;
    }
    return Check::NotSeen;
}

bool CertificateRun::pause(double seconds)
{
    return m_setup.pause.sleepFor(Pause::Seconds(seconds), m_stop);
}

bool CertificateRun::send(const QString& command)
{
    // The fixed commands are ASCII, which GBK always encodes.
    const auto bytes = key_text::encodeCommand(command);
    return bytes && sendBytes(*bytes);
}

bool CertificateRun::sendBytes(const QByteArray& bytes)
{
    return !m_stop.raised() && m_console.send(bytes);
}
