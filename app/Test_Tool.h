#pragma once

#include <QMainWindow>
#include <QString>

#include <atomic>
#include <memory>

#include "link/pause.h"
#include "link/serial_link.h"
#include "ui_my_ui.h"

class GuiHandOver;
class ResultBox;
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
        std::shared_ptr<ResultBox> resultBox;  // default: a message box on the GUI thread
        QString programDirectory;              // default: the executable's directory
    };

    PC_software();
    explicit PC_software(Platform platform);
    // Stops an active run at its next step and waits until no run thread uses the window.
    ~PC_software() override;

    void Screach_COM();
    void Clink_COM();
    int Check_uart_str(const QString& str, int timer);
    void Command_upgrade_start();
    void write_google_process();

    SerialLink ser;
    QString file_path;  // set by each run that passes the login check; only runs use it

    static QString windowTitleText();

private:
    friend class WindowRunHost;

    Platform m_platform;
    GuiHandOver* m_handOver = nullptr;  // child QObject
    std::shared_ptr<RunThreads> m_runThreads;
    std::atomic<bool> m_closing{false};
};
