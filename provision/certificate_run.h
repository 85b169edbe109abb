#pragma once

#include <QByteArray>
#include <QString>

class RunHost;

// One press of the start button: the entry checks, the console script on its fixed schedule,
// and one of the endings.
class CertificateRun {
public:
    explicit CertificateRun(RunHost& host) : m_host(host) {}

    void run();

private:
    enum class Ending { Stopped, LoginFailed, Passed, Failed, LinkLost, KeyRefused };
    enum class Check { Seen, NotSeen, Aborted };

    Ending script();
    void finish(Ending ending);
    // A step could not be carried out: the window is going away, or the link failed.
    Ending aborted();

    bool pause(double seconds);
    bool send(const QString& command);
    bool sendBytes(const QByteArray& bytes);
    // A command and a wait for its reply, tried twice.
    Check check(const QString& command, const QString& expected, double pauseBeforeRetry);
    void setStartText(const QString& text);
    void setStatus(const QString& text);
    void setStatusStyle(const QString& style);
    void setProgressValue(int value);
    void setProgressRange(int minimum, int maximum);

    RunHost& m_host;
    QString m_refusal;  // why the key was not sent
};
