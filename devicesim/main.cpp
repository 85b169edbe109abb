// tovaro-device-sim: a simulated Tovaro 5816K console on a pseudo-terminal.
#include <getopt.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "devicesim/simulated_device.h"

namespace {

// Exit status for a bad command line, distinct from the 1 that main() returns when the record file
// or the device cannot be opened.
constexpr int kUsageError = 2;
// Beyond this no option makes sense, and durations stay far from overflowing.
constexpr unsigned long long kLargestNumber = 1'000'000'000;

// Starts at 256, above every character value, so no id can be confused with the '?' that
// getopt_long() returns for an option it rejects.
enum OptionId {
    kLink = 256,
    kHost,
    kRestartDelay,
    kLogin,
    kStoreFails,
    kNoiseAfter,
    kNoiseBeforePrompt,
    kNoiseAroundReplies,
    kNoiseBytes,
    kHangupAfter,
    kLineCap,
    kBytePacing,
    kReplyDelay,
    kFloodBytes,
    kFloodKind,
    kBanner,
    kChatter,
    kChatterText,
    kChatterLater,
    kChatterLaterHex,
    kChatterLaterDelay,
    kVerboseRm,
    kLatePrompt,
    kLatePromptDelay,
    kPromptPrefix,
    kSplitCharacter,
    kRecord,
    kKeyOut,
    kHelp,
};

// Goes to stdout for --help and to stderr after a bad command line. The defaults quoted here are
// only text: parseCommandLine() overrides what DeviceOptions already holds, so a changed default
// has to be edited here too.
constexpr const char* kUsage =
    "Usage: tovaro-device-sim [OPTION]...\n"
    "Simulates a Tovaro 5816K serial console on a pseudo-terminal. Prints the terminal's\n"
    "path on one line once it is ready and runs until SIGTERM or SIGINT.\n"
    "\n"
    "  --link PATH              make a symlink PATH to the terminal (removed on exit)\n"
    "  --host NAME              host name in the prompt (default tovaro-5816k)\n"
    "  --restart-delay-ms N     time until client.key.bin is back after restart (5000)\n"
    "  --login always|never|second\n"
    "                           never: silent; second: the first login gets no reply\n"
    "  --store-fails            teeStoreKey always fails\n"
    "  --noise-after CMD        send noise after the prompt of CMD (first word or prefix;\n"
    "                           repeatable)\n"
    "  --noise-before-prompt    put that noise between the output and the prompt\n"
    "  --noise-around-replies   send noise before and after every reply\n"
    "  --noise-bytes HEX        the noise, as hex digits (default fffe)\n"
    "  --hangup-after CMD       hang up after the reply to CMD (repeatable)\n"
    "  --line-cap N             cut input lines after N characters\n"
    "  --byte-pacing-us N       write every output byte on its own, N us apart\n"
    "  --reply-delay-ms N       hold every reply back N ms (a slow device)\n"
    "  --flood-bytes N          send N bytes of flood after every reply\n"
    "  --flood-kind garbage|text\n"
    "  --banner TEXT            print TEXT once at start\n"
    "  --chatter CMD=HEX        CMD (first word or prefix) also prints these bytes, raw,\n"
    "                           between its output and the prompt (repeatable; joined)\n"
    "  --chatter-text CMD=TEXT  the same with text, LF sent as CR LF\n"
    "  --chatter-later CMD=TEXT\n"
    "                           CMD prints TEXT (LF as CR LF) a while after its prompt\n"
    "  --chatter-later-hex CMD=HEX\n"
    "                           the same with raw bytes\n"
    "  --chatter-later-ms N     how long after the prompt's last byte (default 50)\n"
    "  --verbose-rm             rm prints removed 'PATH' for each file, as GNU rm -v\n"
    "  --late-prompt TEXT       print TEXT once, some time after start, whatever --login\n"
    "  --late-prompt-ms N       how long after start (default 0)\n"
    "  --prompt-prefix TEXT     put TEXT before every prompt (login, shell, continuation)\n"
    "  --split-character-ms N   write a reply holding a multi-byte UTF-8 character in two\n"
    "                           parts, split after its first such character's first byte,\n"
    "                           N ms apart\n"
    "  --record FILE            append everything received to FILE, raw\n"
    "  --key-out FILE           write the stored key to FILE whenever one is stored\n"
    "  --help                   show this help\n";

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

// Stops at the first bad option and returns no value, upon which main() prints the usage text.
// When an option is repeated, plain values keep the last one given, while the noise and hangup
// lists and the chatter maps collect them all.
std::optional<CommandLine> parseCommandLine(int argc, char** argv)
{
    // The null third field makes getopt_long() return the id in the fourth, and the all-zero entry
    // ends the table. A new option needs an entry here, an id and a case in the switch; without
    // the case it would fall to default and be refused.
    static const option kOptions[] = {
        {"link", required_argument, nullptr, kLink},
        {"host", required_argument, nullptr, kHost},
        {"restart-delay-ms", required_argument, nullptr, kRestartDelay},
        {"login", required_argument, nullptr, kLogin},
        {"store-fails", no_argument, nullptr, kStoreFails},
        {"noise-after", required_argument, nullptr, kNoiseAfter},
        {"noise-before-prompt", no_argument, nullptr, kNoiseBeforePrompt},
        {"noise-around-replies", no_argument, nullptr, kNoiseAroundReplies},
        {"noise-bytes", required_argument, nullptr, kNoiseBytes},
        {"hangup-after", required_argument, nullptr, kHangupAfter},
        {"line-cap", required_argument, nullptr, kLineCap},
        {"byte-pacing-us", required_argument, nullptr, kBytePacing},
        {"reply-delay-ms", required_argument, nullptr, kReplyDelay},
        {"flood-bytes", required_argument, nullptr, kFloodBytes},
        {"flood-kind", required_argument, nullptr, kFloodKind},
        {"banner", required_argument, nullptr, kBanner},
        {"chatter", required_argument, nullptr, kChatter},
        {"chatter-text", required_argument, nullptr, kChatterText},
        {"chatter-later", required_argument, nullptr, kChatterLater},
        {"chatter-later-hex", required_argument, nullptr, kChatterLaterHex},
        {"chatter-later-ms", required_argument, nullptr, kChatterLaterDelay},
        {"verbose-rm", no_argument, nullptr, kVerboseRm},
        {"late-prompt", required_argument, nullptr, kLatePrompt},
        {"late-prompt-ms", required_argument, nullptr, kLatePromptDelay},
        {"prompt-prefix", required_argument, nullptr, kPromptPrefix},
        {"split-character-ms", required_argument, nullptr, kSplitCharacter},
        {"record", required_argument, nullptr, kRecord},
        {"key-out", required_argument, nullptr, kKeyOut},
        {"help", no_argument, nullptr, kHelp},
        {nullptr, 0, nullptr, 0},
    };
    CommandLine line;
    devicesim::DeviceOptions& o = line.options;
    int id = 0;
    // The empty string means that there are no short options.
    while ((id = ::getopt_long(argc, argv, "", kOptions, nullptr)) != -1) {
        const std::string value = optarg != nullptr ? optarg : "";
        // Tried for every option, numeric or not; optarg is null for those without an argument,
        // which parseNumber() accepts. A failure counts only for the ids listed next.
        const auto number = parseNumber(optarg);
        // Being listed here is what lets a case below dereference number without a check. A
        // numeric option left out would read an empty optional when given something like "abc".
        const bool numeric = id == kRestartDelay || id == kLineCap || id == kBytePacing ||
                             id == kReplyDelay || id == kFloodBytes || id == kChatterLaterDelay ||
                             id == kLatePromptDelay || id == kSplitCharacter;
        if (numeric && !number) {
            std::cerr << "tovaro-device-sim: not a number: " << value << '\n';
            return std::nullopt;
        }
        // Filled before the switch for the four chatter ids, so their cases can use it unchecked.
        std::optional<std::pair<std::string, std::string>> chatter;
        if (id == kChatter || id == kChatterText || id == kChatterLater || id == kChatterLaterHex) {
            const bool hex = id == kChatter || id == kChatterLaterHex;
            const auto assignment = parseAssignment(value);
            // A missing '=' and bad hex digits both leave bytes empty, so one message serves for
            // both. With --chatter, "ls=0d0a" passes and yields the command "ls" with the bytes CR
            // and LF.
            const auto bytes = assignment ? chatterBytes(assignment->second, hex) : std::nullopt;
            if (!bytes) {
                std::cerr << "tovaro-device-sim: chatter takes CMD=" << (hex ? "HEX" : "TEXT")
                          << ", not " << value << '\n';
                return std::nullopt;
            }
            chatter.emplace(assignment->first, *bytes);
        }
        switch (id) {
            case kLink:
                o.linkPath = value;
                break;
            case kHost:
                o.host = value;
                break;
            case kRestartDelay:
                o.restartDelay = std::chrono::milliseconds(*number);
                break;
            case kLogin:
                // The words are matched exactly, so "Always" is refused.
                if (value == "always") {
                    o.login = devicesim::LoginMode::Always;
                } else if (value == "never") {
                    o.login = devicesim::LoginMode::Never;
                } else if (value == "second") {
                    o.login = devicesim::LoginMode::Second;
                } else {
                    std::cerr << "tovaro-device-sim: --login takes always, never or second\n";
                    return std::nullopt;
                }
                break;
            case kStoreFails:
                o.storeFails = true;
                break;
            case kNoiseAfter:
                // Added to a list rather than assigned, so that the option can name several
                // commands.
                o.noiseAfter.push_back(value);
                break;
            case kNoiseBeforePrompt:
                o.noiseBeforePrompt = true;
                break;
            case kNoiseAroundReplies:
                o.noiseAroundReplies = true;
                break;
            case kNoiseBytes:
                // Replaces the default noise as a whole; giving the option twice keeps the second
                // set of bytes.
                if (const auto bytes = parseHex(value)) {
                    o.noiseBytes = *bytes;
                } else {
                    std::cerr << "tovaro-device-sim: --noise-bytes takes hex digits\n";
                    return std::nullopt;
                }
                break;
            case kHangupAfter:
                o.hangupAfter.push_back(value);
                break;
            case kLineCap:
                o.lineCap = static_cast<std::size_t>(*number);
                break;
            case kBytePacing:
                o.bytePacing = std::chrono::microseconds(*number);
                break;
            case kReplyDelay:
                o.replyDelay = std::chrono::milliseconds(*number);
                break;
            case kFloodBytes:
                o.floodBytes = static_cast<std::size_t>(*number);
                break;
            case kFloodKind:
                if (value != "garbage" && value != "text") {
                    std::cerr << "tovaro-device-sim: --flood-kind takes garbage or text\n";
                    return std::nullopt;
                }
                // Any other word has been refused above, so what is not text here is garbage.
                o.floodKind =
                    value == "text" ? devicesim::FloodKind::Text : devicesim::FloodKind::Garbage;
                break;
            case kBanner:
                o.banner = value;
                break;
            case kChatter:
            case kChatterText:
                // The map starts a command with an empty string, and each further option appends
                // in command-line order: "--chatter ls=41 --chatter ls=42" leaves "AB" for ls. Hex
                // and text options share this entry and can be mixed.
                o.chatter[chatter->first] += chatter->second;
                break;
            case kChatterLater:
            case kChatterLaterHex:
                // Joined in the same way but kept in a map of its own. One delay, set by
                // --chatter-later-ms, serves all of its commands.
                o.chatterLater[chatter->first] += chatter->second;
                break;
            case kChatterLaterDelay:
                o.chatterLaterDelay = std::chrono::milliseconds(*number);
                break;
            case kVerboseRm:
                o.verboseRm = true;
                break;
            case kLatePrompt:
                o.latePrompt = value;
                break;
            case kLatePromptDelay:
                o.latePromptDelay = std::chrono::milliseconds(*number);
                break;
            case kPromptPrefix:
                o.promptPrefix = value;
                break;
            case kSplitCharacter:
                o.splitCharacterPause = std::chrono::milliseconds(*number);
                break;
            case kRecord:
                line.recordPath = value;
                break;
            case kKeyOut:
                line.keyOutPath = value;
                break;
            case kHelp:
                // Parsing goes on, so a bad option after --help still ends in an error instead of
                // the help text.
                line.help = true;
                break;
            // getopt_long() has already printed its own message for an unknown option or a missing
            // argument.
            default:
                return std::nullopt;
        }
    }
    // optind now points at the first argument that is not an option, and the simulator takes none.
    if (optind < argc) {
        std::cerr << "tovaro-device-sim: unexpected argument: " << argv[optind] << '\n';
        return std::nullopt;
    }
    return line;
}

}  // namespace

// Sets up the callbacks, starts the device, prints its path, then sleeps until a stop signal
// arrives. Returns 0 after a signal or --help, 1 if the record file or the device fails to open,
// and kUsageError for a bad command line.
int main(int argc, char** argv)
{
    std::optional<CommandLine> commandLine = parseCommandLine(argc, argv);
    if (!commandLine) {
        // Sent to stderr so that a script reading the terminal's path from stdout does not take
        // this text for it.
        std::cerr << kUsage;
        return kUsageError;
    }
    if (commandLine->help) {
        std::cout << kUsage;
        return 0;
    }

    // Blocked before any thread starts, so only sigwait() below ever sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // New threads inherit this mask. A signal that arrives while the device is still starting
    // stays pending until sigwait() collects it, so shutdown still goes through stop().
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Declared before device and so destroyed after it, which keeps the bare pointer held by the
    // callback valid for as long as the device exists, also on the early return when start()
    // throws.
    std::unique_ptr<std::ofstream> record;
    if (!commandLine->recordPath.empty()) {
        // Append mode keeps what earlier runs recorded.
        record = std::make_unique<std::ofstream>(commandLine->recordPath,
                                                 std::ios::binary | std::ios::app);
        if (!*record) {
            std::cerr << "tovaro-device-sim: cannot open " << commandLine->recordPath << '\n';
            return 1;
        }
        commandLine->options.onReceived = [out = record.get()](std::string_view bytes) {
            // Written by length, so zero bytes in the input are recorded like the rest.
            out->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            // Flushed after each piece, so another process can follow the file while the simulator
            // runs.
            out->flush();
        };
    }
    if (!commandLine->keyOutPath.empty()) {
        commandLine->options.onKeyStored =
            [path = commandLine->keyOutPath](const std::string& key) { writeKeyFile(path, key); };
    }

    // Built only once both callbacks are in the options.
    devicesim::SimulatedDevice device(commandLine->options);
    try {
        device.start();
    } catch (const std::exception& error) {
        std::cerr << "tovaro-device-sim: " << error.what() << '\n';
        return 1;
    }
    // Printed after start() has succeeded, so whoever reads the path can open it. The flush by
    // std::endl is needed: stdout is buffered when it goes to a pipe, and the process now blocks,
    // so the reader would wait for a line that never comes.
    std::cout << device.slavePath() << std::endl;

    int received = 0;
    // A nonzero result is an error and not a signal, so the wait is repeated. Either signal ends
    // the loop, and which one it was makes no difference.
    while (sigwait(&stopSignals, &received) != 0) {
    }
    device.stop();
    return 0;
}
