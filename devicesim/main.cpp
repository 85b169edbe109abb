// tovaro-device-sim: a simulated Tovaro 5816K console on a pseudo-terminal.
#include <getopt.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devicesim/simulated_device.h"

namespace {

// Exit status for a bad command line, distinct from the 1 that main() returns when the record file
// or the device cannot be opened.
constexpr int kUsageError = 2;
// Beyond this no option makes sense, and durations stay far from overflowing.
constexpr unsigned long long kLargestNumber = 1'000'000'000;

// Takes a whole decimal number from 0 to kLargestNumber with nothing after it: "250" gives 250,
// while "250ms", "" and a null pointer give no value.
std::optional<unsigned long long> parseNumber(const char* text)
{
    // strtoull() accepts a minus sign and wraps the result, so "-1" would otherwise come back as a
    // huge unsigned number.
    if (text == nullptr || *text == '\0' || *text == '-') {
        return std::nullopt;
    }
    // strtoull() reports overflow through errno but leaves it alone on success, so an old error
    // would make a good number look bad.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > kLargestNumber) {
        return std::nullopt;
    }
    return value;
}

// Turns each pair of hex digits into one byte: "fffe" gives the two bytes 0xff and 0xfe. Empty
// text, an odd number of digits or any other character gives no value; after that check the loop
// can take two digits at a time and std::stoi() has nothing to throw about.
std::optional<std::string> parseHex(const std::string& text)
{
    if (text.empty() || text.size() % 2 != 0 || !std::all_of(text.begin(), text.end(), [](char c) {
            // The cast matters because isxdigit() is undefined for negative values, which a plain
            // char from 0x80 up can be.
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        return std::nullopt;
    }
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// CMD=VALUE, split at the first '='; CMD may not be empty.
std::optional<std::pair<std::string, std::string>> parseAssignment(const std::string& text)
{
    // Later '=' signs stay in the value: "ls=a=b" gives "ls" and "a=b". The value may be empty, as
    // in "ls=".
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
        return std::nullopt;
    }
    return std::make_pair(text.substr(0, equals), text.substr(equals + 1));
}

// A chatter option's bytes: raw from hex digits, or text as the terminal shows it.
std::optional<std::string> chatterBytes(const std::string& value, bool hex)
{
    // An empty value fails as hex, because parseHex() refuses empty text.
    if (hex) {
        return parseHex(value);
    }
    return devicesim::ConsoleSession::toTerminal(value);
}

// Replaces the file in one step, so a reader never sees half a key.
void writeKeyFile(const std::string& path, const std::string& key)
{
    // Sits beside the target because rename() can only replace a file within one filesystem.
    const std::string temporary = path + ".tmp";
    {
        // The inner block closes the stream, which flushes the buffered key, before the file is
        // renamed below.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << key;
        if (!out) {
            std::cerr << "tovaro-device-sim: cannot write " << temporary << '\n';
            return;
        }
    }
    // A failure is reported but does not stop the simulator; whatever stood at path before stays
    // as it was.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::cerr << "tovaro-device-sim: cannot write " << path << '\n';
    }
}

// Result of parseCommandLine(): the options for SimulatedDevice, plus what main() handles itself.
// An empty path means that the option was not given.
struct CommandLine {
    devicesim::DeviceOptions options;
    std::string recordPath;
    std::string keyOutPath;
    bool help = false;
};

// Takes an option's argument (empty for an option without one) into the command line; false,
// having said why, when it is not one the option takes.
using Apply = std::function<bool(CommandLine&, const std::string&)>;

struct Option {
    const char* name;
    const char* argument;  // null: the option takes none
    const char* help;      // its further lines after '\n'
    Apply apply;
};

Apply flag(bool devicesim::DeviceOptions::*field)
{
    return [field](CommandLine& line, const std::string&) {
        line.options.*field = true;
        return true;
    };
}

Apply text(std::string devicesim::DeviceOptions::*field)
{
    return [field](CommandLine& line, const std::string& value) {
        line.options.*field = value;
        return true;
    };
}

Apply repeated(std::vector<std::string> devicesim::DeviceOptions::*field)
{
    return [field](CommandLine& line, const std::string& value) {
        (line.options.*field).push_back(value);
        return true;
    };
}

Apply number(std::function<void(devicesim::DeviceOptions&, unsigned long long)> set)
{
    return [set = std::move(set)](CommandLine& line, const std::string& value) {
        const auto parsed = parseNumber(value.c_str());
        if (!parsed) {
            std::cerr << "tovaro-device-sim: not a number: " << value << '\n';
            return false;
        }
        set(line.options, *parsed);
        return true;
    };
}

Apply milliseconds(std::chrono::milliseconds devicesim::DeviceOptions::*field)
{
    return number([field](devicesim::DeviceOptions& o, unsigned long long value) {
        o.*field = std::chrono::milliseconds(value);
    });
}

Apply chatter(std::map<std::string, std::string> devicesim::DeviceOptions::*field, bool hex)
{
    return [field, hex](CommandLine& line, const std::string& value) {
        const auto assignment = parseAssignment(value);
        const auto bytes = assignment ? chatterBytes(assignment->second, hex) : std::nullopt;
        if (!bytes) {
            std::cerr << "tovaro-device-sim: chatter takes CMD=" << (hex ? "HEX" : "TEXT")
                      << ", not " << value << '\n';
            return false;
        }
        (line.options.*field)[assignment->first] += *bytes;
        return true;
    };
}

bool applyLogin(CommandLine& line, const std::string& value)
{
    devicesim::DeviceOptions& o = line.options;
    if (value == "always") {
        o.login = devicesim::LoginMode::Always;
    } else if (value == "never") {
        o.login = devicesim::LoginMode::Never;
    } else if (value == "second") {
        o.login = devicesim::LoginMode::Second;
    } else {
        std::cerr << "tovaro-device-sim: --login takes always, never or second\n";
        return false;
    }
    return true;
}

bool applyNoiseBytes(CommandLine& line, const std::string& value)
{
    const auto bytes = parseHex(value);
    if (!bytes) {
        std::cerr << "tovaro-device-sim: --noise-bytes takes hex digits\n";
        return false;
    }
    line.options.noiseBytes = *bytes;
    return true;
}

const std::vector<Option>& options()
{
    using O = devicesim::DeviceOptions;
    static const std::vector<Option> kOptions = {
        {"link", "PATH", "make a symlink PATH to the terminal (removed on exit)",
         text(&O::linkPath)},
        {"host", "NAME", "host name in the prompt (default tovaro-5816k)", text(&O::host)},
        {"restart-delay-ms", "N", "time until client.key.bin is back after restart (5000)",
         milliseconds(&O::restartDelay)},
        {"login", "always|never|second", "never: silent; second: the first login gets no reply",
         applyLogin},
        {"store-fails", nullptr, "teeStoreKey always fails", flag(&O::storeFails)},
        {"noise-after", "CMD",
         "send noise after the prompt of CMD (first word or prefix;\nrepeatable)",
         repeated(&O::noiseAfter)},
        {"noise-before-prompt", nullptr, "put that noise between the output and the prompt",
         flag(&O::noiseBeforePrompt)},
        {"noise-around-replies", nullptr, "send noise before and after every reply",
         flag(&O::noiseAroundReplies)},
        {"noise-bytes", "HEX", "the noise, as hex digits (default fffe)", applyNoiseBytes},
        {"hangup-after", "CMD", "hang up after the reply to CMD (repeatable)",
         repeated(&O::hangupAfter)},
        {"line-cap", "N", "cut input lines after N characters",
         number([](O& o, unsigned long long n) { o.lineCap = static_cast<std::size_t>(n); })},
        {"banner", "TEXT", "print TEXT once at start", text(&O::banner)},
        {"chatter", "CMD=HEX",
         "CMD (first word or prefix) also prints these bytes, raw,\nbetween its output and the "
         "prompt (repeatable; joined)",
         chatter(&O::chatter, true)},
        {"chatter-text", "CMD=TEXT", "the same with text, LF sent as CR LF",
         chatter(&O::chatter, false)},
        {"chatter-later", "CMD=TEXT", "CMD prints TEXT (LF as CR LF) a while after its prompt",
         chatter(&O::chatterLater, false)},
        {"chatter-later-hex", "CMD=HEX", "the same with raw bytes",
         chatter(&O::chatterLater, true)},
        {"chatter-later-ms", "N", "how long after the prompt's last byte (default 50)",
         milliseconds(&O::chatterLaterDelay)},
        {"verbose-rm", nullptr, "rm prints removed 'PATH' for each file, as GNU rm -v",
         flag(&O::verboseRm)},
        {"late-prompt", "TEXT", "print TEXT once, some time after start, whatever --login",
         text(&O::latePrompt)},
        {"late-prompt-ms", "N", "how long after start (default 0)",
         milliseconds(&O::latePromptDelay)},
        {"prompt-prefix", "TEXT", "put TEXT before every prompt (login, shell, continuation)",
         text(&O::promptPrefix)},
        {"split-character-ms", "N",
         "write a reply holding a multi-byte UTF-8 character in two\nparts, split after its "
         "first such character's first byte,\nN ms apart",
         milliseconds(&O::splitCharacterPause)},
        {"record", "FILE", "append everything received to FILE, raw",
         [](CommandLine& line, const std::string& value) {
             line.recordPath = value;
             return true;
         }},
        {"key-out", "FILE", "write the stored key to FILE whenever one is stored",
         [](CommandLine& line, const std::string& value) {
             line.keyOutPath = value;
             return true;
         }},
        {"help", nullptr, "show this help",
         [](CommandLine& line, const std::string&) {
             line.help = true;
             return true;
         }},
    };
    return kOptions;
}

std::string usage()
{
    constexpr std::size_t kHelpColumn = 27;
    std::string text =
        "Usage: tovaro-device-sim [OPTION]...\n"
        "Simulates a Tovaro 5816K serial console on a pseudo-terminal. Prints the terminal's\n"
        "path on one line once it is ready and runs until SIGTERM or SIGINT.\n"
        "\n";
    const std::string indent(kHelpColumn, ' ');
    for (const Option& option : options()) {
        std::string head = std::string("  --") + option.name;
        if (option.argument)
            head += std::string(" ") + option.argument;
        text += head.size() + 2 <= kHelpColumn ? head + std::string(kHelpColumn - head.size(), ' ')
                                               : head + '\n' + indent;
        for (const char* c = option.help; *c; ++c)
            text += *c == '\n' ? '\n' + indent : std::string(1, *c);
        text += '\n';
    }
    return text;
}

std::optional<CommandLine> parseCommandLine(int argc, char** argv)
{
    // getopt_long's ids: 256 and up, the index into options().
    constexpr int kFirstId = 256;
    std::vector<option> table;
    for (const Option& o : options()) {
        table.push_back({o.name, o.argument ? required_argument : no_argument, nullptr,
                         kFirstId + int(table.size())});
    }
    table.push_back({nullptr, 0, nullptr, 0});
    CommandLine line;
    int id = 0;
    while ((id = ::getopt_long(argc, argv, "", table.data(), nullptr)) != -1) {
        const std::size_t index = std::size_t(id - kFirstId);
        if (id < kFirstId || index >= options().size() ||
            !options()[index].apply(line, optarg != nullptr ? optarg : ""))
            return std::nullopt;
    }
    if (optind < argc) {
        std::cerr << "tovaro-device-sim: unexpected argument: " << argv[optind] << '\n';
        return std::nullopt;
    }
    return line;
}

}  // namespace

int main(int argc, char** argv)
{
    std::optional<CommandLine> commandLine = parseCommandLine(argc, argv);
    if (!commandLine) {
        std::cerr << usage();
        return kUsageError;
    }
    if (commandLine->help) {
        std::cout << usage();
        return 0;
    }

    // Blocked before any thread starts, so only sigwait() below ever sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::unique_ptr<std::ofstream> record;
    if (!commandLine->recordPath.empty()) {
        record = std::make_unique<std::ofstream>(commandLine->recordPath,
                                                 std::ios::binary | std::ios::app);
        if (!*record) {
            std::cerr << "tovaro-device-sim: cannot open " << commandLine->recordPath << '\n';
            return 1;
        }
        commandLine->options.onReceived = [out = record.get()](std::string_view bytes) {
            out->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            out->flush();
        };
    }
    if (!commandLine->keyOutPath.empty()) {
        commandLine->options.onKeyStored =
            [path = commandLine->keyOutPath](const std::string& key) { writeKeyFile(path, key); };
    }

    devicesim::SimulatedDevice device(commandLine->options);
    try {
        device.start();
    } catch (const std::exception& error) {
        std::cerr << "tovaro-device-sim: " << error.what() << '\n';
        return 1;
    }
    std::cout << device.slavePath() << std::endl;

    int received = 0;
    while (sigwait(&stopSignals, &received) != 0) {
    }
    device.stop();
    return 0;
}
