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
class PortWatch;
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

    void Screach_COM();
    void Clink_COM();
    void Command_upgrade_start();
    // The body of one run thread; `stop` is raised when the window closes.
    void write_google_process(StopToken& stop);

    SerialLink ser;
    QString file_path;  // set by each run that passes the login check; only runs use it

    static QString windowTitleText();

private:
    // GUI thread: the open port's device went away.
    void letGoOfGonePort();
    // The port list as the listing gives it, the first entry current.
    void fillPortList();
    // The port list filled anew with `keep` current; while `keep` is not there, an entry marked
    // as unplugged stands for it, so that no other port takes its place.
    void followPorts(const QString& keep);
    // The name of the port that the current entry stands for.
    QString selectedPortName() const;
    // The watch saw a change in the folders of the ports.
    void followHotPlug();

    Platform m_platform;
    GuiHandOver* m_handOver;  // child
    PortWatch* m_portWatch;   // child
    QStringList m_listed;     // what the port list was last filled from
    std::shared_ptr<RunThreads> m_runThreads;
};
