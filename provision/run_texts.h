#pragma once

#include <array>

#include "provision/key_problem.h"

// The texts of the start button and the status line, and the status line's colours, each
// written once, so that what the operator can be shown is one list.
namespace run_text {

// The status line's colours, as its style sheet; the result box's verdict takes them too.
inline constexpr char kGreen[] = "color:green";
inline constexpr char kRed[] = "color:red";

inline constexpr char kStartCertificate[] = "Start\n Certificate";
inline constexpr char kWriting[] = "Writing";

inline constexpr char kIdle[] = "Waiting";  // the form's own, until the first run
inline constexpr char kNotConnected[] = "Com port not connect !";
inline constexpr char kWaitingLogin[] = "Waiting system response";
inline constexpr char kWaitingStore[] = "Waiting Google certificate process complete";
inline constexpr char kLoginFailed[] = "System not ready! Please check and try again!";
inline constexpr char kPassed[] = "Successful";
inline constexpr char kFailed[] = "Fail!";
inline constexpr char kConnectionLost[] = "Connection lost! Check the device, try again.";
inline constexpr char kNoThread[] = "PC out of resources! Close programs, try again.";
inline constexpr char kDeviceUnplugged[] = "Device unplugged! Connect again.";  // no run on it

inline constexpr char kKeyMissing[] = "Key file not found";
inline constexpr char kKeyUnreadable[] = "Key file cannot be read";
inline constexpr char kKeyNotRegular[] = "Key file is not a regular file";
inline constexpr char kKeyTooLarge[] = "Key file is too large";
inline constexpr char kKeyEmpty[] = "Key file is empty";
inline constexpr char kKeyNotAscii[] = "Key file holds a character other than ASCII";
inline constexpr char kKeyControlCharacter[] = "Key file holds a control character";
inline constexpr char kKeyBackslash[] = "Key file holds a backslash";
inline constexpr char kKeyHistoryCharacter[] = "Key file holds ! or ^";
inline constexpr char kKeyEchoOption[] = "Key file holds only an echo option";
inline constexpr char kKeyLineTooLong[] = "Key file has a line too long for the console";

// Every text the status line can show.
inline constexpr std::array kStatusTexts = {
    kIdle,
    kNotConnected,
    kWaitingLogin,
    kWaitingStore,
    kLoginFailed,
    kPassed,
    kFailed,
    kConnectionLost,
    kNoThread,
    kDeviceUnplugged,
    kKeyMissing,
    kKeyUnreadable,
    kKeyNotRegular,
    kKeyTooLarge,
    kKeyEmpty,
    kKeyNotAscii,
    kKeyControlCharacter,
    kKeyBackslash,
    kKeyHistoryCharacter,
    kKeyEchoOption,
    kKeyLineTooLong,
};

// The status line's text for a key that is not sent.
constexpr const char* problemText(key_text::Problem problem)
{
    using P = key_text::Problem;
    switch (problem) {
        case P::Missing:
            return kKeyMissing;
        case P::Unreadable:
            return kKeyUnreadable;
        case P::NotRegular:
            return kKeyNotRegular;
        case P::TooLarge:
            return kKeyTooLarge;
        case P::Empty:
            return kKeyEmpty;
        case P::NotAscii:
            return kKeyNotAscii;
        case P::ControlCharacter:
            return kKeyControlCharacter;
        case P::Backslash:
            return kKeyBackslash;
        case P::HistoryCharacter:
            return kKeyHistoryCharacter;
        case P::EchoOption:
            return kKeyEchoOption;
        case P::LineTooLong:
            return kKeyLineTooLong;
    }
    return "";
}

}  // namespace run_text
