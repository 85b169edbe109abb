#include "shell_home.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

#include "shell_on_pty.h"

QString ShellHome::make()
{
    if (!m_dir.isValid() || !ShellOnPty::unprivilegedAccount(&m_uid, &m_gid) || !own(QString()))
        return "no unprivileged account (nobody) or scratch folder for the shell";
    return QString();
}

QString ShellHome::path(const QString& name) const
{
    return name.isEmpty() ? m_dir.path() : m_dir.filePath(name);
}

QString ShellHome::cannotRun(const QString& program) const
{
    if (!QFile::exists(program))
        return program + " is missing (scripts/setup.sh installs it)";
    if (!ShellOnPty::canRun(program.toStdString(), path().toStdString()))
        return "the shell's unprivileged account cannot run " + program +
               " in its HOME: a folder above them is closed to others";
    return QString();
}

bool ShellHome::makeDirectory(const QString& name)
{
    return QDir(path()).mkdir(name) && own(name);
}

bool ShellHome::write(const QString& name, const QByteArray& content, bool executable)
{
    QFile file(path(name));
    const QFile::Permissions permissions =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther |
        (executable ? QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther : QFile::Permissions());
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() &&
           file.flush() && file.setPermissions(permissions) && own(name);
}

bool ShellHome::makeLink(const QString& name, const QString& target)
{
    return ::symlink(QFile::encodeName(target).constData(),
                     QFile::encodeName(path(name)).constData()) == 0 &&
           own(name);
}

bool ShellHome::remove(const QString& name)
{
    return QFile::remove(path(name));
}

QByteArray ShellHome::read(const QString& name) const
{
    QFile file(path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

bool ShellHome::exists(const QString& name) const
{
    return QFile::exists(path(name));
}

bool ShellHome::own(const QString& name)
{
    return ::lchown(QFile::encodeName(path(name)).constData(), m_uid, m_gid) == 0;
}
