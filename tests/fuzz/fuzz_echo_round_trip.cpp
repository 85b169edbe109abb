// Any key text the tool sends, built into its echo command and typed into the simulated
// device's console, is stored as it was, and nothing of it is run as a command.
#include <QByteArray>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "devicesim/console_session.h"
#include "devicesim/line_discipline.h"
#include "devicesim/memory_filesystem.h"
#include "provision/key_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray key =
        key_text::withLineFeeds(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    const auto command = key_text::echoCommandBytes(key);
    if (!std::holds_alternative<QByteArray>(command))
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
    for (char c : std::get<QByteArray>(command).toStdString()) {
        if (terminal.feed(c, echo) == devicesim::LineDiscipline::Event::Line)
            console.handleLine(terminal.takeLine());
    }

    if (executed.size() != 1 || executed[0].empty() || executed[0][0] != "echo")
        std::abort();
    const auto stored = files.readFile("/home/root/Device.key.encrypted");
    if (!stored || *stored != key.toStdString() + "\n")
        std::abort();
    return 0;
}
