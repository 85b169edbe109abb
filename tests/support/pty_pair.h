#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

// A pseudo-terminal standing in for a serial port: the tool opens `path()`, the test plays
// the device on the master side. The test keeps its own slave descriptor open, so the tool can
// close and reopen the port, and can count what is waiting for the tool to read.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool isValid() const { return m_master >= 0 && m_slave >= 0; }
    QString path() const { return m_path; }

    // Device side: sends bytes towards the tool and waits until they are readable there.
    void send(const QByteArray& bytes);
    // Device side: everything the tool wrote, collected until `quiet` passes with nothing new.
    QByteArray receive(std::chrono::milliseconds quiet = std::chrono::milliseconds(50));
    // Bytes waiting for the tool to read.
    int waitingForTool() const;
    // The device goes away: the tool's side hangs up.
    void hangUp();

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_path;
};
