#include "provision/certificate_run.h"

#include <QDir>

#include "provision/key_text.h"
#include "provision/link_console.h"
#include "provision/run_guard.h"
#include "provision/run_texts.h"

namespace {

constexpr int kWaitLimit = 2;  // seconds, for each wait of both checks
const QString kListFactory = QStringLiteral("ls /factory");

}  // namespace

void CertificateRun::start(SerialLink& ser, RunView& view, StopToken& stop, const Setup& setup)
{
    auto connection = ser.connection(stop);
    if (!connection) {
        view.setStatusStyle(QString::fromLatin1(run_text::kRed));
        view.setStatus(QString::fromLatin1(run_text::kNotConnected));
        return;
    }
    const RunGuardClaim claim;
    if (!claim)
        return;
    LinkConsole console(*connection, setup.pause, stop);
    CertificateRun(console, view, stop, setup).run();
}

ExpectedReply CertificateRun::storedKeyReply()
{
    return ExpectedReply::listedName(QStringLiteral("client.key.bin"), kListFactory);
}

CertificateRun::CertificateRun(RunConsole& console, RunView& view, StopToken& stop,
                               const Setup& setup)
    : m_console(console), m_view(view), m_stop(stop), m_setup(setup)
{
}

void CertificateRun::run()
{
    finish(script());
}

CertificateRun::Ending CertificateRun::script()
{
    m_view.setStartText(QString::fromLatin1(run_text::kWriting));
    m_view.setStatusStyle(QString::fromLatin1(run_text::kGreen));
    m_view.setStatus(QString::fromLatin1(run_text::kWaitingLogin));
    if (!pause(0.2))
        return aborted();
    m_view.setProgressValue(0);
    if (!pause(0.2))
        return aborted();
    m_view.setProgressRange(0, 0);
    if (!pause(0.2))
        return aborted();

    const Check login =
        check(QStringLiteral("root\r"), ExpectedReply::anywhere(QStringLiteral("root@")), 2.0);
    if (login == Check::Aborted)
        return aborted();
    if (login == Check::NotSeen) {
        m_verdictKnown = true;
        return Ending::LoginFailed;
    }
    m_view.setStatus(QString::fromLatin1(run_text::kWaitingStore));
    if (!pause(1.0) || !send(QStringLiteral("cd /home/root/\r")))
        return aborted();

    // Nothing that changes the device goes out unless the whole key can be sent as it stands.
    *m_setup.filePath = m_setup.keyDirectory;
    const QString path = QDir(m_setup.keyDirectory).filePath(QLatin1String(key_text::kFileName));
    const auto key = key_text::read(path);
    const auto echo = std::holds_alternative<QByteArray>(key)
                          ? key_text::echoCommandBytes(std::get<QByteArray>(key))
                          : std::get<key_text::Problem>(key);
    if (const auto* problem = std::get_if<key_text::Problem>(&echo)) {
        m_refusal = QString::fromLatin1(run_text::problemText(*problem));
        m_refusalDetail = QDir::toNativeSeparators(path);
        return Ending::KeyRefused;
    }
    if (!sendBytes(std::get<QByteArray>(echo)) || !send(QStringLiteral("stop\r")) || !pause(0.1) ||
        !send(QStringLiteral("teeStoreKey -g -e -f Device.key.encrypted\r")) || !pause(2.0) ||
        !send(QStringLiteral("rm -rf /factory/client.*\r")) ||
        !send(QStringLiteral("rm -rf Device.key.encrypted\r")) || !pause(0.1) ||
        !send(QStringLiteral("restart\r")) || !pause(15.0))
        return aborted();

    const Check stored = check(kListFactory + QLatin1Char('\r'), storedKeyReply(), 0);
    if (stored == Check::Aborted)
        return aborted();
    m_verdictKnown = true;
    if (!pause(0.2))
        return aborted();
    m_view.setProgressRange(0, 1);
    if (!pause(0.5))
        return aborted();
    m_view.setStartText(QString::fromLatin1(run_text::kStartCertificate));
    return stored == Check::Seen ? Ending::Passed : Ending::Failed;
}

void CertificateRun::finish(Ending ending)
{
    switch (ending) {
        case Ending::Stopped:
            return;
        case Ending::LoginFailed:
            m_view.setStatus(QString::fromLatin1(run_text::kLoginFailed));
            m_view.setStatusStyle(QString::fromLatin1(run_text::kRed));
            m_view.setStartText(QString::fromLatin1(run_text::kStartCertificate));
            if (!pause(0.2))
                return;
            m_view.setProgressRange(0, 1);
            if (!pause(0.2))
                return;
            m_view.setProgressValue(0);
            pause(0.2);
            return;
        case Ending::Passed:
        case Ending::Failed: {
            const bool passed = ending == Ending::Passed;
            m_view.setStatus(QString::fromLatin1(passed ? run_text::kPassed : run_text::kFailed));
            m_view.setStatusStyle(QString::fromLatin1(passed ? run_text::kGreen : run_text::kRed));
            if (!pause(0.3))
                return;
            m_view.setProgressValue(passed ? 1 : 0);
            if (!pause(0.3))
                return;
            m_setup.resultBox.MessageBox(passed ? QStringLiteral("PASS") : QStringLiteral("FAIL"),
                                         QStringLiteral("Result"), passed ? MB_OK : MB_ICONERROR,
                                         m_stop);
            return;
        }
        case Ending::LinkLost:
            endEarly(QString::fromLatin1(run_text::kConnectionLost),
                     QStringLiteral("The serial link closed or failed during the run; the device "
                                    "may hold part of the script."));
            return;
        case Ending::KeyRefused:
            endEarly(m_refusal, m_refusalDetail);
            return;
    }
}

void CertificateRun::endEarly(const QString& status, const QString& detail)
{
    m_view.setStatus(status, detail);
    m_view.setStatusStyle(QString::fromLatin1(run_text::kRed));
    m_view.setProgressRange(0, 1);
    m_view.setProgressValue(0);
    m_view.setStartText(QString::fromLatin1(run_text::kStartCertificate));
    m_setup.resultBox.MessageBox(QStringLiteral("FAIL"), QStringLiteral("Result"), MB_ICONERROR,
                                 m_stop);
}

CertificateRun::Ending CertificateRun::aborted() const
{
    if (m_stop.reason() == StopToken::Reason::WindowClosing)
        return Ending::Stopped;
    // Also the result when a send or a discard failed while the token still reads None.
    return Ending::LinkLost;
}

CertificateRun::Check CertificateRun::check(const QString& command, const ExpectedReply& expected,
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
        const bool seen = m_console.waitFor(expected, kWaitLimit);
        // An answer read before the line went down stands.
        if (seen && m_stop.reason() != StopToken::Reason::WindowClosing)
            return Check::Seen;
        if (m_stop.raised())
            return Check::Aborted;
    }
    return Check::NotSeen;
}

// True means that the run may go on, not that the full time has passed. For example, a
// ConnectionClosed during the 15 s pause gives false, while one during the 0.5 s pause after the
// listing gives true.
bool CertificateRun::pause(double seconds)
{
    if (m_setup.pause.sleepFor(Pause::Seconds(seconds), m_stop))
        return true;
    // A hang-up after the verdict only cuts the pause short.
    return m_verdictKnown && m_stop.reason() != StopToken::Reason::WindowClosing;
}

bool CertificateRun::send(const QString& command)
{
    // The fixed commands are ASCII, which GBK always encodes.
    const auto bytes = key_text::encodeCommand(command);
    // A command that cannot be encoded counts as a failed step, just like a failed write.
    return bytes && sendBytes(*bytes);
}

// Takes bytes that are already encoded, which is how the key's echo command goes out without
// passing through encodeCommand(). Testing the token first keeps a raised stop from being followed
// by another command.
bool CertificateRun::sendBytes(const QByteArray& bytes)
{
    return !m_stop.raised() && m_console.send(bytes);
}
