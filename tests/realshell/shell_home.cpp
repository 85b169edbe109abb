#include "shell_home.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "files.h"
#include "shell_on_pty.h"

QString ShellHome::make(const QStringList& programs)
{
    if (!m_dir.isValid() || !ShellOnPty::unprivilegedAccount(&m_uid, &m_gid) || !own(QString()))
        return "no unprivileged account (nobody) or scratch folder for the shell";
    for (const QString& program : programs) {
        const QString missing = cannotRun(program);
        if (!missing.isEmpty())
            return missing;
    }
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
    const QFile::Permissions permissions =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther |
        (executable ? QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther : QFile::Permissions());
    return writeFile(path(name), content) && QFile::setPermissions(path(name), permissions) &&
           own(name);
}

bool ShellHome::makeLink(const QString& name, const QString& target)
{
    return ::symlink(QFile::encodeName(target).constData(),
                     QFile::encodeName(path(name)).constData()) == 0 &&
           own(name);
}

bool ShellHome::setModified(const QString& name, const QDateTime& time)
{
    const timespec times[2]{{0, UTIME_OMIT}, {time_t(time.toSecsSinceEpoch()), 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path(name)).constData(), times,
                       AT_SYMLINK_NOFOLLOW) == 0;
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

std::unique_ptr<ShellOnPty> ShellHome::startShell(const QStringList& arguments, const QString& term,
                                                  const QStringList& environment,
                                                  unsigned short columns) const
{
    std::vector<std::string> argv;
    for (const QString& argument : arguments)
        argv.push_back((argument == "RC" ? path(".shrc") : argument).toStdString());
    QStringList variables{"HOME=" + path(), "ENV=" + path(".shrc"), "PATH=/usr/bin:/bin",
                          "TERM=" + term, "LANG=C.UTF-8"};
    for (const QString& variable : environment) {
        const QString name = variable.section('=', 0, 0) + '=';
        variables.erase(std::remove_if(variables.begin(), variables.end(),
                                       [&](const QString& v) { return v.startsWith(name); }),
                        variables.end());
        variables << variable;
    }
    std::vector<std::string> envp;
    for (const QString& variable : variables)
        envp.push_back(variable.toStdString());
    return std::make_unique<ShellOnPty>(argv, envp, path().toStdString(), columns);
}

bool ShellHome::own(const QString& name)
{
    return ::lchown(QFile::encodeName(path(name)).constData(), m_uid, m_gid) == 0;
}
