#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

// A scratch folder that a shell on a pty takes for its HOME and a device's root: it and all made
// in it belong to the account the shell runs as (ShellOnPty::unprivilegedAccount).
class ShellHome {
public:
    // Empty once made; else what this machine lacks for it.
    QString make();
    QString path(const QString& name = QString()) const;
    // Why that account cannot run `program` here; empty when it can.
    QString cannotRun(const QString& program) const;

    bool makeDirectory(const QString& name);
    bool write(const QString& name, const QByteArray& content, bool executable = false);
    bool makeLink(const QString& name, const QString& target);
    bool remove(const QString& name);
    QByteArray read(const QString& name) const;
    bool exists(const QString& name) const;
    uint shellUser() const { return m_uid; }

private:
    bool own(const QString& name);

    QTemporaryDir m_dir;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};
