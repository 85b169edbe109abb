#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace devicesim {

enum class LoginMode {
    Always,  // answers every login
    Never,   // silent: reads and discards everything, not even echo
    Second,  // the first "root" line gets no reply at all, later ones are answered
};

enum class FloodKind { Garbage, Text };

// How ls lays out a directory's names.
enum class ListingStyle {
    Columns,     // on one line, two blanks apart
    OnePerLine,  // as ls -1, or ls into a pipe
    Coloured,    // in columns, each name in SGR escapes, as ls --color=always
};

struct DeviceOptions {
    std::string host = "tovaro-5816k";
    std::string linkPath;  // a symlink to the pty, made at start and removed at stop
    std::string banner;    // printed once at start; empty prints nothing
    LoginMode login = LoginMode::Always;
    std::chrono::milliseconds restartDelay{5000};  // until client.key.bin is back
    bool storeFails = false;                       // teeStoreKey always fails
    std::map<std::string, std::string> factoryFiles = {
        {"client.crt", "-----BEGIN CERTIFICATE-----\nc2ltdWxhdGVk\n-----END CERTIFICATE-----\n"},
        {"client.key.bin", std::string("\x01\x02sealed\x03", 9)},
        {"device.id", "5816K-000000\n"},
    };

    // Faults matched on the first word of a completed command or on a prefix of it.
    std::vector<std::string> noiseAfter;  // noise follows that command's prompt...
    bool noiseBeforePrompt = false;       // ...or comes between its output and prompt
    bool noiseAroundReplies = false;      // noise before and after every reply
    std::string noiseBytes = "\xFF\xFE";
    std::vector<std::string> hangupAfter;  // close the master after that command's reply

    std::size_t lineCap = 0;                  // longer lines are cut; 0 is no limit
    std::chrono::microseconds bytePacing{0};  // >0: every output byte on its own write
    std::size_t floodBytes = 0;               // sent with every reply...
    std::vector<std::string> floodAfter;      // ...or only with the replies to these commands
    bool floodBeforeReply = false;            // between the echo and the reply, not after it
    FloodKind floodKind = FloodKind::Garbage;

    // Extra output a real device mixes into its replies, keyed like the faults above. The bytes
    // go out exactly as given, so they may hold CR LF line ends or bytes that are never UTF-8.
    std::map<std::string, std::string> chatter;       // between the output and the prompt
    std::map<std::string, std::string> chatterLater;  // a while after the prompt, on its own
    std::chrono::milliseconds chatterLaterDelay{50};  // from the reply's last byte leaving

    bool verboseRm = false;  // rm names each file it removes, as GNU rm -v does
    ListingStyle listingStyle = ListingStyle::Columns;

    // Printed once, latePromptDelay after start, whatever the login mode (LF shown as CR LF).
    std::string latePrompt;
    std::chrono::milliseconds latePromptDelay{0};

    std::string promptPrefix;  // before every prompt of a reply: login, shell and continuation
    // >0: a reply holding a multi-byte UTF-8 character goes out in two writes, this far apart,
    // split right after the first byte of its first such character.
    std::chrono::milliseconds splitCharacterPause{0};

    // Called on the device's thread, never with the device's lock held.
    std::function<void(std::string_view bytes)> onReceived;
    std::function<void(const std::string& key)> onKeyStored;
};

}  // namespace devicesim
