// The key check against what the real `ls` programs print on a console: GNU coreutils', BusyBox's
// and toybox's, each behind a real interactive shell on a terminal of its own (so the echo of the
// command is the terminal's and the shell's), in five locales, plain, coloured and classified (-F),
// at 80 and 132 columns, and in the long form with recent dates and dates of 2024, on /factory
// folders of 1 to 60 names. The check must see client.key.bin exactly when the folder holds it, in
// whatever reads the reply comes.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>

#include "link/reply_scanner.h"
#include "provision/certificate_run.h"
#include "shell_home.h"
#include "shell_on_pty.h"

using namespace std::chrono_literals;
using State = ReplyScanner::State;

namespace {

// A shell starts and answers within milliseconds; this only bounds a broken row on a loaded box.
constexpr auto kPatience = 30s;
const QByteArray kPrompt = "root@tovaro:~# ";
const QByteArray kKey = "client.key.bin";
// Over six months ago, so `ls -l` shows the year instead of the time of day.
const QDateTime kIn2024(QDate(2024, 3, 3), QTime(10, 15), Qt::UTC);

// The device's `ls /factory` is the program under test with the row's options, as an alias
// would make it.
const char kStartupFile[] =
    "PS1='root@tovaro:~# '\n"
    "ls() { case $1 in /factory) $LISTING \"$HOME/factory\" ;; *) command ls \"$@\" ;; esac; }\n";

// A program under test, and the shell it runs behind: the shell's path first, RC standing for
// the startup file.
struct Lister {
    QString name;
    QString program;  // its path, then the words before the options
    QStringList shell;
};

// Each behind the shell it comes with on devices; BusyBox's ash would run its own applet for `ls`.
QList<Lister> listers()
{
    return {
        {"GNU ls", "/bin/ls", {"/bin/bash", "--rcfile", "RC", "-i"}},
        {"BusyBox ls", "/bin/busybox ls", {"/bin/busybox", "ash", "-i"}},
        {"toybox ls", "/usr/bin/toybox ls", {"/usr/bin/mksh", "-i"}},
    };
}

const QStringList kLocales{"C", "C.UTF-8", "en_US.UTF-8", "de_DE.UTF-8", "zh_CN.UTF-8"};
// Compiled by the test; C and C.UTF-8 come with the C library.
const QStringList kCompiledLocales{"en_US", "de_DE", "zh_CN"};

struct Mode {
    QString name;
    QStringList options;
};

const QList<Mode> kModes{{"plain", {}}, {"colour", {"--color=always"}}, {"-F", {"-F"}}};

struct Entry {
    enum class Kind { File, Executable, Directory, Link };
    QString name;
    Kind kind = Kind::File;
    QString target;  // Link
};

struct Folder {
    QString name;
    QList<Entry> entries;  // client.key.bin among them
};

Entry file(const QString& name)
{
    return {name, Entry::Kind::File, {}};
}
Entry executable(const QString& name)
{
    return {name, Entry::Kind::Executable, {}};
}
Entry directory(const QString& name)
{
    return {name, Entry::Kind::Directory, {}};
}
Entry linkTo(const QString& name, const QString& target)
{
    return {name, Entry::Kind::Link, target};
}

// `count` names of the forms a /factory holds: capitalised, starting with digits, with blanks,
// with letters beyond ASCII; a subfolder, a link and an executable among them.
QList<Entry> generated(int count, bool asciiOnly)
{
    const QStringList forms =
        asciiOnly ? QStringList{"Calibration%1.dat", "%1-selftest.log", "sensor_%1.cfg",
                                "README-%1", "zone%1.Offsets"}
                  : QStringList{"Calibration%1.dat", "%1-selftest.log", "Zone %1 thresholds.txt",
                                "Prüfung-%1.txt",    "日志%1.txt",      "sensor_%1.cfg",
                                "Übersicht %1"};
    QList<Entry> entries{directory("calibration"), linkTo("latest.log", "00-selftest.log"),
                         executable("selftest.sh"), file(kKey)};
    for (int i = 0; entries.size() < count; ++i)
        entries << file(forms[i % forms.size()].arg(i / forms.size(), 2, 10, QChar('0')));
    return entries;
}

QList<Folder> folders()
{
    return {
        {"the key alone", {file(kKey)}},
        {"a device's",
         {file("client.crt"), file(kKey), file("deviceid"), directory("lost+found"), file("mac"),
          file("usid")}},
        // GNU writes both quotes as 'it'\''s "here"' and a control byte as $'\n'; BusyBox prints
        // it as ?, toybox as \n.
        {"names with blanks and quotes",
         {file("Factory Test Report.txt"), file("it's"), file("it's \"here\""), file("a\nb"),
          file("\tx"), file("README"), file("client.crt"), file(kKey), file("usid")}},
        // A locale sorts these among the others; `ls` in C puts them last.
        {"letters beyond ASCII",
         {file("Prüfprotokoll.txt"), file("Übergabeprotokoll.txt"), file("出厂报告.txt"),
          file("Zertifikat.pem"), file("client.crt"), file(kKey), file("mac"), file("usid")}},
        // What `rm -rf /factory/client.*` leaves, and names that hold the key's as a part.
        {"decoys",
         {file("backup client.key.bin"), file("OLD client.key.bin"),
          file("2024-01-03 client.key.bin"), file("old.client.key.bin"),
          file("client.key.bin.part"), linkTo("active.key", kKey), directory("lost+found"),
          file(kKey), file("mac")}},
        // On vfat every file is executable.
        {"all executable, as on vfat",
         {executable("client.crt"), executable(kKey), executable("deviceid"), directory("LOST.DIR"),
          executable("mac"), executable("usid")}},
        {"sixty names", generated(60, true)},
        {"thirty names of every form", generated(30, false)},
    };
}

QString shown(const QByteArray& bytes)
{
    QString text;
    for (const QChar c : QString::fromUtf8(bytes)) {
        if (c == '\n')
            text += "\\n\n";
        else if (c == '\x1b')
            text += "\\e";
        else if (c == '\r')
            text += "\\r";
        else if (c == '\t')
            text += "\\t";
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            text += QString("\\x%1").arg(c.unicode(), 2, 16, QChar('0'));
        else
            text += c;
    }
    return text;
}

State judge(const QList<QByteArray>& reads)
{
    ReplyScanner scanner(CertificateRun::storedKeyReply());
    for (const QByteArray& read : reads)
        scanner.feed(read);
    return scanner.state();
}

QList<QByteArray> cut(const QByteArray& reply, int size)
{
    QList<QByteArray> reads;
    for (int at = 0; at < reply.size(); at += size)
        reads << reply.mid(at, size);
    return reads;
}

// How the check's answer to `reads` differs from `listed`: the reads as they came, then the same
// bytes one and sixteen a read; empty when it answers `listed` each time.
QStringList misjudged(const QList<QByteArray>& reads, bool listed)
{
    const QByteArray reply = reads.join();
    const QList<std::pair<QString, QList<QByteArray>>> cuts{
        {QString("in the %1 reads it came in").arg(reads.size()), reads},
        {"one byte a read", cut(reply, 1)},
        {"16 bytes a read", cut(reply, 16)},
    };
    QStringList faults;
    for (const auto& [how, pieces] : cuts) {
        const State state = judge(pieces);
        if (state != (listed ? State::Seen : State::Waiting))
            faults << QString("%1 client.key.bin, %2: %3")
                          .arg(listed ? "with" : "without", how,
                               state == State::Seen      ? "seen"
                               : state == State::Waiting ? "not seen"
                                                         : "ill-formed");
    }
    return faults;
}

// For readFromPty: read on until the terminal is gone or the patience ends.
bool nothingMore(const QByteArray&)
{
    return false;
}

// Reads what the program on the pty master `master` prints, each read into `output` and, when
// given, *reads, until `enough` holds for `output`, the program's terminal is gone or `patience`
// has passed; whether `enough` came to hold with the terminal still there. Whatever waits to be
// read is read first, so 0 ms takes what has come.
bool readFromPty(int master, std::chrono::milliseconds patience,
                 const std::function<bool(const QByteArray&)>& enough, QByteArray& output,
                 QList<QByteArray>* reads = nullptr)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, int(n));
            if (reads != nullptr)
                reads->append(QByteArray(buffer, int(n)));
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return false;  // EIO: the program has ended and its terminal is gone
        if (enough(output))
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms)
            return false;
        pollfd readable{master, POLLIN, 0};
        ::poll(&readable, 1, int(left.count()));
    }
}

// de_DE, en_US and zh_CN compiled by localedef into a folder of the test's own, which LOCPATH
// points the shells to; the system's locales stay as they are.
class CompiledLocales {
public:
    // What this machine lacks to make them; empty when nothing.
    static QString missing()
    {
        if (!QFile::exists("/usr/bin/localedef") || !QFile::exists("/usr/share/i18n/locales/de_DE"))
            return "localedef or the locales' sources are missing (scripts/setup.sh installs "
                   "the locales package)";
        return QString();
    }
    // Empty when every locale works for the shells' account, else what went wrong.
    QString make()
    {
        if (!m_dir.isValid() ||
            !QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                     QFile::ExeOwner | QFile::ReadOther |
                                                     QFile::ExeOther))
            return "no folder for the compiled locales";
        if (!ShellOnPty::canRun("/usr/bin/locale", path().toStdString())) {
            m_unreachable = "the shells' account cannot reach " + path() +
                            ": a folder above it is closed to others";
            return QString();
        }
        std::vector<std::unique_ptr<QProcess>> compilers;
        for (const QString& locale : kCompiledLocales) {
            compilers.push_back(std::make_unique<QProcess>());
            compilers.back()->setProcessChannelMode(QProcess::MergedChannels);
            compilers.back()->start("/usr/bin/localedef", {"-i", locale, "-f", "UTF-8",
                                                           path() + "/" + locale + ".UTF-8"});
        }
        QString problems;
        for (const auto& compiler : compilers) {
            // Exit status 1 means warnings, with the locale written all the same.
            if (!compiler->waitForFinished(120000) ||
                compiler->exitStatus() != QProcess::NormalExit || compiler->exitCode() > 1)
                problems += "localedef " + compiler->arguments().join(' ') + ": " +
                            QString::fromLocal8Bit(compiler->readAll());
        }
        if (!problems.isEmpty())
            return problems;
        for (const QString& locale : kLocales) {
            if (locale == "C")
                continue;
            const QByteArray said = charmap(locale);
            if (said != "UTF-8\r\n")
                return locale + " does not load for the shells' account: " + said;
        }
        return QString();
    }
    QString path() const { return m_dir.path(); }
    // Why the shells cannot use them on this machine, as in a chroot whose root is closed to
    // others; empty when they can.
    QString unreachable() const { return m_unreachable; }

private:
    // What `locale charmap` says in that locale, run as the shells run.
    QByteArray charmap(const QString& locale) const
    {
        ShellOnPty program({"/usr/bin/locale", "charmap"},
                           {"LANG=" + locale.toStdString(), "LOCPATH=" + path().toStdString()},
                           "/");
        QByteArray output;
        if (program.isStarted())
            readFromPty(program.master(), kPatience, nothingMore, output);
        return output;
    }

    QTemporaryDir m_dir;
    QString m_unreachable;
};

// One row's device: the shell on its terminal, its /factory laid out, `ls /factory` set to the
// program under test.
class ListingShell {
public:
    ListingShell(const Lister& lister, const QString& locale, const QStringList& options,
                 unsigned short columns, const Folder& folder, bool oldKey, const QString& locales)
    {
        m_missing = m_home.make({lister.shell.first(), lister.program.section(' ', 0, 0)});
        if (!m_missing.isEmpty())
            return;
        if (!lay(folder, oldKey) || !m_home.write(".shrc", kStartupFile)) {
            m_problem = "could not lay out the folder";
            return;
        }
        m_shell =
            m_home.startShell(lister.shell, "vt100",
                              {"LANG=" + locale, "LOCPATH=" + locales,
                               "LISTING=" + (QStringList{lister.program} + options).join(' ')},
                              columns);
        if (!m_shell->isStarted() || !readUntilPrompt(nullptr))
            m_problem = "the shell showed no prompt: " + shown(m_output);
    }

    QString missing() const { return m_missing; }
    QString problem() const { return m_problem; }

    // What came after the check's command, read by read, up to the next prompt; as the tool
    // does, it first drops what the device printed before.
    QList<QByteArray> list()
    {
        QList<QByteArray> reads;
        QByteArray before;
        readFromPty(m_shell->master(), 0ms, nothingMore, before);
        const QByteArray command = CertificateRun::storedKeyReply().command.toUtf8() + '\r';
        if (::write(m_shell->master(), command.constData(), size_t(command.size())) !=
                command.size() ||
            !readUntilPrompt(&reads))
            m_problem = "no prompt after the listing: " + shown(m_output);
        return reads;
    }
    bool removeKey() { return m_home.remove("factory/" + kKey); }

private:
    // Every other name, and the key when `oldKey`, from 2024, which `ls -l` shows with the year
    // where it shows the others' time of day.
    bool lay(const Folder& folder, bool oldKey)
    {
        bool laid = m_home.makeDirectory("factory");
        for (int i = 0; i < folder.entries.size(); ++i) {
            const Entry& entry = folder.entries[i];
            const QString name = "factory/" + entry.name;
            switch (entry.kind) {
                case Entry::Kind::File:
                case Entry::Kind::Executable:
                    laid = laid && m_home.write(name, entry.name.toUtf8() + "\n",
                                                entry.kind == Entry::Kind::Executable);
                    break;
                case Entry::Kind::Directory:
                    laid = laid && m_home.makeDirectory(name);
                    break;
                case Entry::Kind::Link:
                    laid = laid && m_home.makeLink(name, entry.target);
                    break;
            }
            if (entry.name == kKey ? oldKey : i % 2 == 1)
                laid = laid && m_home.setModified(name, kIn2024);
        }
        return laid;
    }

    // Reads until the prompt has come again since the call; each read into *reads.
    bool readUntilPrompt(QList<QByteArray>* reads)
    {
        m_output.clear();
        return readFromPty(
            m_shell->master(), kPatience,
            [](const QByteArray& output) { return output.contains(kPrompt); }, m_output, reads);
    }

    QString m_missing;
    QString m_problem;
    ShellHome m_home;
    std::unique_ptr<ShellOnPty> m_shell;
    QByteArray m_output;  // since the last command
};

}  // namespace

Q_DECLARE_METATYPE(Lister)
Q_DECLARE_METATYPE(Folder)

class RealLsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (CompiledLocales::missing().isEmpty())
            m_localesProblem = m_locales.make();
    }

    // Each listing is read twice: with client.key.bin in the folder, then without it.
    void shouldSeeTheKeyExactlyWhenListed_data()
    {
        QTest::addColumn<Lister>("lister");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("columns");
        QTest::addColumn<Folder>("folder");
        QTest::addColumn<bool>("oldKey");
        // The folders take turns within each program and mode, so that each pair meets all of
        // them; each pair starts at a folder of its own.
        const QList<Folder> all = folders();
        QHash<QString, int> turns;
        const auto add = [&](const Lister& lister, const QString& locale, const QString& mode,
                             const QStringList& options, int columns, bool oldKey = false) {
            const QString pair = lister.name + ' ' + mode;
            if (!turns.contains(pair)) {
                const int start = turns.size();
                turns.insert(pair, start);
            }
            const Folder& folder = all[turns[pair]++ % all.size()];
            QTest::newRow(qPrintable(QString("%1, %2, %3, %4 columns, %5%6")
                                         .arg(lister.name, locale, mode)
                                         .arg(columns)
                                         .arg(folder.name, oldKey ? ", the key from 2024" : "")))
                << lister << locale << options << columns << folder << oldKey;
        };
        // Every program, locale, mode and width together.
        for (const int columns : {80, 132}) {
            for (const Lister& lister : listers()) {
                for (const QString& locale : kLocales) {
                    for (const Mode& mode : kModes)
                        add(lister, locale, mode.name, mode.options, columns);
                }
            }
        }
        // The long form, in each locale with the key's line in both forms of the date; C.UTF-8
        // writes dates as C does.
        for (const Lister& lister : listers()) {
            for (const QString& locale : kLocales) {
                if (locale == "C.UTF-8")
                    continue;
                for (const bool oldKey : {false, true})
                    add(lister, locale, "-l", {"-l"}, 80, oldKey);
            }
        }
    }

    void shouldSeeTheKeyExactlyWhenListed()
    {
        QFETCH(Lister, lister);
        QFETCH(QString, locale);
        QFETCH(QStringList, options);
        QFETCH(int, columns);
        QFETCH(Folder, folder);
        QFETCH(bool, oldKey);
        if (locale.contains('_') && !CompiledLocales::missing().isEmpty())
            QSKIP(qPrintable(CompiledLocales::missing()));
        if (locale != "C" && !m_locales.unreachable().isEmpty())
            QSKIP(qPrintable(m_locales.unreachable()));
        if (locale != "C")
            QVERIFY2(m_localesProblem.isEmpty(), qPrintable(m_localesProblem));
        // 80 columns: the size a serial console leaves unset, where every `ls` takes 80.
        ListingShell device(lister, locale, options, columns == 80 ? 0 : columns, folder, oldKey,
                            m_locales.path());
        if (!device.missing().isEmpty())
            QSKIP(qPrintable(device.missing()));
        QVERIFY2(device.problem().isEmpty(), qPrintable(device.problem()));

        const QList<QByteArray> with = device.list();
        QVERIFY(device.removeKey());
        const QList<QByteArray> without = device.list();
        QVERIFY2(device.problem().isEmpty(), qPrintable(device.problem()));
        // The program listed the folder: its names came, and no error.
        const QByteArray listed = with.join();
        QVERIFY2(listed.contains(kKey) && !listed.contains("No such file") &&
                     !listed.contains("not found"),
                 qPrintable(shown(listed)));

        const QStringList faults = misjudged(with, true) + misjudged(without, false);
        if (!faults.isEmpty())
            qInfo().noquote() << "with client.key.bin:\n" + shown(listed) +
                                     "\nwithout client.key.bin:\n" + shown(without.join());
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("; ")));
    }

private:
    CompiledLocales m_locales;
    QString m_localesProblem;
};

QTEST_GUILESS_MAIN(RealLsTest)
#include "tst_real_ls.moc"
