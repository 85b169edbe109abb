// Any key text the tool sends, built into its echo command and typed into the simulated
// device's console, is stored as it was, and nothing of it is run as a command.
#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "devicesim/console_session.h"
#include "devicesim/line_discipline.h"
#include "devicesim/memory_filesystem.h"
#include "provision/key_text.h"

namespace {

// Control characters are the terminal's own (interrupt, erase, end of file...): a console
// would act on them whatever the quoting, so a key text cannot carry them.
bool isTerminalControl(QChar c)
{
    return (c.unicode() < 0x20 && c != QLatin1Char('\n') && c != QLatin1Char('\t')) ||
           c.unicode() == 0x7F;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text =
        key_text::withLineFeeds(QString::fromUtf8(reinterpret_cast<const char*>(data), int(size)));
    for (QChar c : text) {
        if (isTerminalControl(c))
            return 0;
    }
    // echo takes a word like "-n" or "-e" as its options, quoted or not; a key never is one.
    static const QRegularExpression echoOptions(QStringLiteral("^-[neE]+$"));
    if (echoOptions.match(text).hasMatch())
        return 0;
    const auto command = key_text::encodeCommand(key_text::echoCommand(text));
    const auto keyBytes = key_text::encodeCommand(text);
    if (!command || !keyBytes)
        return 0;  // the tool refuses such a key before sending anything

    devicesim::MemoryFilesystem files;
    files.makeDirectories("/home/root");
    std::vector<std::vector<std::string>> executed;
    devicesim::ShellHooks hooks;
    hooks.executed = [&](const std::vector<std::string>& argv) { executed.push_back(argv); };
    devicesim::ConsoleSession console(files, hooks, "fuzz");
    console.handleLine("root");
    devicesim::LineDiscipline terminal;
    std::string echo;
    for (char c : command->toStdString()) {
        if (terminal.feed(c, echo) == devicesim::LineDiscipline::Event::Line)
            console.handleLine(terminal.takeLine());
    }

    if (executed.size() != 1 || executed[0].empty() || executed[0][0] != "echo")
        std::abort();
    const auto stored = files.readFile("/home/root/Device.key.encrypted");
    if (!stored || *stored != keyBytes->toStdString() + "\n")
        std::abort();
    return 0;
}
