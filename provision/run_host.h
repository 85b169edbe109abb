#pragma once

#include <QByteArray>
#include <QString>

#include "provision/result_box.h"

// One change a run makes to the window; the GUI thread applies it.
struct WidgetChange {
    enum class Target {
        StartButtonText,  // pushButton_25
        StatusStyle,      // label_2's style sheet
        StatusText,       // label_2
        ProgressValue,    // progressBar
        ProgressRange,    // progressBar: minimum `value`, maximum `maximum`
    };
    Target target;
    QString text;
    int value = 0;
    int maximum = 0;
};

// Everything a certificate write run uses of the window and the machine. The window supplies
// the real one; tests put a recording one in its place to check the script step by step.
class RunHost {
public:
    virtual ~RunHost() = default;

    virtual bool linkIsOpen() = 0;
    // One console command in one write; false when the link failed.
    virtual bool send(const QByteArray& bytes) = 0;
    virtual int waitFor(const QString& text, int seconds) = 0;
    // False when the run must stop at once because the window is going away.
    virtual bool pause(double seconds) = 0;
    virtual void change(const WidgetChange& change) = 0;
    virtual void resultBox(const QString& text, MessageBoxStyle style) = 0;
    // Where the key file lies; the window remembers it as file_path.
    virtual QString keyDirectory() = 0;
    virtual bool stopping() = 0;
};
