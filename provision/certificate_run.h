#pragma once

#include <QString>

#include "link/pause.h"
#include "link/serial_link.h"
#include "link/stop_token.h"
#include "provision/result_box.h"
#include "provision/run_console.h"
#include "provision/run_view.h"

// One press of the start button: the entry checks, the console script on its fixed schedule,
// and one of the endings.
class CertificateRun {
public:
    // What a run is given besides its console and its view.
    struct Setup {
        Pause& pause;
        ResultBox& resultBox;
        QString keyDirectory;  // where the key file lies
        QString* filePath;     // set to keyDirectory when the run reads the key (file_path)
    };

    // The whole run on `ser`: shows "Com port not connect !" when the link is closed, ends at
    // once when another run holds the run guard, and otherwise runs the script on the open
    // connection with the guard held. `stop` ends it early: the connection closing or its device
    // going before the verdict is known, with "Connection lost!" and FAIL; the window closing,
    // silently.
    static void start(SerialLink& ser, RunView& view, StopToken& stop, const Setup& setup);

    // What the key check waits for in the device's answer to its listing of /factory.
    static ExpectedReply storedKeyReply();

    CertificateRun(RunConsole& console, RunView& view, StopToken& stop, const Setup& setup);

    // The script and its ending; the caller holds the run guard.
    void run();

private:
    enum class Ending { Stopped, LoginFailed, Passed, Failed, LinkLost, KeyRefused };
    enum class Check { Seen, NotSeen, Aborted };

    // The red status, the bar empty and the FAIL box of a run that ends before its checks are
    // through.
    void endEarly(const QString& status, const QString& detail);

    Ending script();
    void finish(Ending ending);
    // A step could not be carried out: the window is going away, or the connection failed.
    Ending aborted() const;

    bool pause(double seconds);
    bool send(const QString& command);
    bool sendBytes(const QByteArray& bytes);
    // A command and a wait for its reply, tried twice. Only what the device sends after the
    // first command counts.
    Check check(const QString& command, const ExpectedReply& expected, double pauseBeforeRetry);

    RunConsole& m_console;
    RunView& m_view;
    StopToken& m_stop;
    const Setup& m_setup;
    QString m_refusal;        // why the key was not sent
    QString m_refusalDetail;  // the key file's path
    // The device has given its answer and nothing more is sent: only the window going away
    // still ends the run.
    bool m_verdictKnown = false;
};
