#pragma once

#include <QMainWindow>
#include <QString>

#include <memory>

#include "link/pause.h"
#include "link/serial_link.h"
#include "link/stop_token.h"
#include "link/thread_start.h"
#include "provision/result_box.h"
#include "ui_my_ui.h"

class GuiHandOver;
class PortList;
class PortSource;
class RunThreads;

// The tool's one window and its controller: the form's widgets, the serial link to the device,
// and every operation the buttons start.
class PC_software : public QMainWindow, public Ui_MainWindow {
    Q_OBJECT

public:
    // What the window needs of the machine besides its widgets. Tests replace these to run the
    // real code on a fast clock and answer the result box; the tool takes the defaults.
    struct Platform {
        std::shared_ptr<Pause> pause;          // default: real time
        std::shared_ptr<ResultBox> resultBox;  // default: the system's result box
        QString programDirectory;              // default: the executable's directory
        ThreadStart startThread = startSystemThread;
    };

    PC_software();
    explicit PC_software(Platform platform);
    // Stops every run at its next step and waits until no run thread uses the window.
    ~PC_software() override;

    // Search: the ports anew, the first current (an unplugged port stays chosen).
    void Screach_COM();
    // The connect toggle: opens the chosen port, or closes the link, whichever port is chosen.
    void Clink_COM();
    void Command_upgrade_start();
    // The body of one run thread; `stop` is raised when the window closes.
    void write_google_process(StopToken& stop);

    SerialLink ser;
    QString file_path;  // set by each run that passes the login check; only runs use it

    static QString windowTitleText();

private:
    // The "Error" box of a Connect that could not open the port, with the system's reason.
    void showConnectError(const QString& whyNot, bool unplugged);
    // Closes the link again if it has no watch for its device; false then.
    bool keepOnlyAWatchedLink();
    // Connected: the status line the unplug left gives way.
    void showConnected();
    // GUI thread: the open port's device went away.
    void letGoOfGonePort();

    Platform m_platform;
    GuiHandOver* m_handOver;         // child
    PortSource* m_ports;             // child
    PortList* m_portList = nullptr;  // child, made with the form
    std::shared_ptr<RunThreads> m_runThreads;
};
