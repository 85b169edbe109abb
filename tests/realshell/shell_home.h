#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

#include <memory>

class ShellOnPty;

// A scratch folder that a shell on a pty takes for its HOME and a device's root: it and all made
// in it belong to the account the shell runs as (ShellOnPty::unprivilegedAccount).
class ShellHome {
public:
    // Empty once made, with that account able to run each of `programs` here; else what this
    // machine lacks for it.
    QString make(const QStringList& programs);
    QString path(const QString& name = QString()) const;

    bool makeDirectory(const QString& name);
    bool write(const QString& name, const QByteArray& content, bool executable = false);
    bool makeLink(const QString& name, const QString& target);
    // Its time of last change, that `ls -l` shows; a link's own.
    bool setModified(const QString& name, const QDateTime& time);
    bool remove(const QString& name);
    QByteArray read(const QString& name) const;
    bool exists(const QString& name) const;
    uint shellUser() const { return m_uid; }

    // The shell `arguments` name (its path first; RC stands for .shrc here, which ENV names too)
    // on a terminal of its own, in this folder as HOME. `environment` ("NAME=value") adds to
    // HOME, ENV, PATH, TERM and LANG=C.UTF-8 or replaces them; `columns` as ShellOnPty takes it.
    std::unique_ptr<ShellOnPty> startShell(const QStringList& arguments, const QString& term,
                                           const QStringList& environment = {},
                                           unsigned short columns = 0) const;

private:
    // Why that account cannot run `program` here; empty when it can.
    QString cannotRun(const QString& program) const;
    bool own(const QString& name);

    QTemporaryDir m_dir;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};
