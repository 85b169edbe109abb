#pragma once

#include <QProcess>
#include <QString>

// Another program holding a port the way picocom or pyserial do, with flock(1): from the
// constructor, once isHolding(), until release() or the end of this object.
class PortHolder {
public:
    explicit PortHolder(const QString& path);
    ~PortHolder();
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    // Whether the lock is taken; why not, in errorString(), when it is not.
    bool isHolding() const { return m_holding; }
    QString errorString() const { return m_error; }
    // Gives the lock back; true once nobody holds it any more (or, if it had been given back
    // already, true).
    bool release();

private:
    QString m_path;
    QProcess m_process;
    bool m_holding = false;
    QString m_error;
};

// Whether some other open file holds the lock on `path` (probed with a lock of our own, given
// back at once).
bool lockedElsewhere(const QString& path);
