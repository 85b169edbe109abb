#include "provision/certificate_run.h"

#include <QDir>

#include "provision/key_text.h"
#include "provision/run_guard.h"
#include "provision/run_host.h"

namespace {

const QString kStartText = QStringLiteral("Start\n Certificate");
const QString kGreen = QStringLiteral("color:green");
const QString kRed = QStringLiteral("color:red");
constexpr int kWaitLimit = 2;  // seconds, for each wait of both checks

QString keyProblemText(key_text::Problem problem, const QString& path)
{
    switch (problem) {
        case key_text::Problem::Missing:
            return QStringLiteral("Key file not found: %1").arg(path);
        case key_text::Problem::Unreadable:
            return QStringLiteral("Key file cannot be read: %1").arg(path);
        case key_text::Problem::NotText:
            return QStringLiteral("Key file is not text in the system encoding: %1").arg(path);
    }
    return path;
}

}  // namespace

void CertificateRun::run()
{
    if (!m_host.linkIsOpen()) {
        setStatusStyle(kRed);
        setStatus(QStringLiteral("Com port not connect !"));
        return;
    }
    const RunGuardClaim claim;
    if (!claim)
        return;
    finish(script());
}

CertificateRun::Ending CertificateRun::script()
{
    setStartText(QStringLiteral("Writing"));
    setStatusStyle(kGreen);
    setStatus(QStringLiteral("Waiting system response"));
    if (!pause(0.2))
        return Ending::Stopped;
    setProgressValue(0);
    if (!pause(0.2))
        return Ending::Stopped;
    setProgressRange(0, 0);
    if (!pause(0.2))
        return Ending::Stopped;

    const Check login = check(QStringLiteral("root\r"), QStringLiteral("root@"), 2.0);
    if (login == Check::Aborted)
        return aborted();
    if (login == Check::NotSeen)
        return Ending::LoginFailed;
    setStatus(QStringLiteral("Waiting Google certificate process complete"));
    if (!pause(1.0))
        return Ending::Stopped;
    if (!send(QStringLiteral("cd /home/root/\r")) || m_host.stopping())
        return aborted();

    // Nothing that changes the device goes out unless the whole key can be sent.
    const QString path = QDir(m_host.keyDirectory()).filePath(QLatin1String(key_text::kFileName));
    const auto key = key_text::read(path);
    if (const auto* problem = std::get_if<key_text::Problem>(&key)) {
        m_refusal = keyProblemText(*problem, path);
        return Ending::KeyRefused;
    }
    const auto echo = key_text::encodeCommand(key_text::echoCommand(std::get<QString>(key)));
    if (!echo) {
        m_refusal = QStringLiteral("Key file holds characters GBK cannot encode: %1").arg(path);
        return Ending::KeyRefused;
    }
    if (!sendBytes(*echo) || !send(QStringLiteral("stop\r")))
        return aborted();
    if (!pause(0.1))
        return Ending::Stopped;
    if (!send(QStringLiteral("teeStoreKey -g -e -f Device.key.encrypted\r")))
        return aborted();
    if (!pause(2.0))
        return Ending::Stopped;
    if (!send(QStringLiteral("rm -rf /factory/client.*\r")) ||
        !send(QStringLiteral("rm -rf Device.key.encrypted\r")))
        return aborted();
    if (!pause(0.1))
        return Ending::Stopped;
    if (!send(QStringLiteral("restart\r")))
        return aborted();
    if (!pause(15.0))
        return Ending::Stopped;

    const Check stored =
        check(QStringLiteral("ls /factory\r"), QStringLiteral("client.key.bin"), 0);
    if (stored == Check::Aborted)
        return aborted();
    if (!pause(0.2))
        return Ending::Stopped;
    setProgressRange(0, 1);
    if (!pause(0.5))
        return Ending::Stopped;
    setStartText(kStartText);
    return stored == Check::Seen ? Ending::Passed : Ending::Failed;
}

void CertificateRun::finish(Ending ending)
{
    switch (ending) {
        case Ending::Stopped:
            return;
        case Ending::LoginFailed:
            setStatus(QStringLiteral("System not ready! Please check and try again!"));
            setStatusStyle(kRed);
            setStartText(kStartText);
            if (!pause(0.2))
                return;
            setProgressRange(0, 1);
            if (!pause(0.2))
                return;
            setProgressValue(0);
            pause(0.2);
            return;
        case Ending::Passed:
        case Ending::Failed: {
            const bool passed = ending == Ending::Passed;
            setStatus(passed ? QStringLiteral("Successful") : QStringLiteral("Fail!"));
            setStatusStyle(passed ? kGreen : kRed);
            if (!pause(0.3))
                return;
            setProgressValue(passed ? 1 : 0);
            if (!pause(0.3))
                return;
            m_host.resultBox(passed ? QStringLiteral("PASS") : QStringLiteral("FAIL"),
                             passed ? MB_OK : MB_ICONERROR);
            return;
        }
        case Ending::LinkLost:
        case Ending::KeyRefused:
            setStatus(
                ending == Ending::LinkLost
                    ? QStringLiteral("Connection lost! Please check the device and try again!")
                    : m_refusal);
            setStatusStyle(kRed);
            setProgressRange(0, 1);
            setProgressValue(0);
            setStartText(kStartText);
            m_host.resultBox(QStringLiteral("FAIL"), MB_ICONERROR);
            return;
    }
}

CertificateRun::Ending CertificateRun::aborted()
{
    return m_host.stopping() ? Ending::Stopped : Ending::LinkLost;
}

CertificateRun::Check CertificateRun::check(const QString& command, const QString& expected,
                                            double pauseBeforeRetry)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1 && pauseBeforeRetry > 0 && !pause(pauseBeforeRetry))
            return Check::Aborted;
        if (!send(command) || m_host.stopping())
            return Check::Aborted;
        const int seen = m_host.waitFor(expected, kWaitLimit);
        if (m_host.stopping())
            return Check::Aborted;
        if (seen == 1)
            return Check::Seen;
    }
    return Check::NotSeen;
}

bool CertificateRun::pause(double seconds)
{
    return m_host.pause(seconds) && !m_host.stopping();
}

bool CertificateRun::send(const QString& command)
{
    // The fixed commands are ASCII, which GBK always encodes.
    const auto bytes = key_text::encodeCommand(command);
    return bytes && sendBytes(*bytes);
}

bool CertificateRun::sendBytes(const QByteArray& bytes)
{
    return !m_host.stopping() && m_host.send(bytes);
}

void CertificateRun::setStartText(const QString& text)
{
    m_host.change({WidgetChange::Target::StartButtonText, text});
}

void CertificateRun::setStatus(const QString& text)
{
    m_host.change({WidgetChange::Target::StatusText, text});
}

void CertificateRun::setStatusStyle(const QString& style)
{
    m_host.change({WidgetChange::Target::StatusStyle, style});
}

void CertificateRun::setProgressValue(int value)
{
    m_host.change({WidgetChange::Target::ProgressValue, {}, value});
}

void CertificateRun::setProgressRange(int minimum, int maximum)
{
    m_host.change({WidgetChange::Target::ProgressRange, {}, minimum, maximum});
}
