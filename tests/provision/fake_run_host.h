#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <deque>

#include "provision/run_guard.h"
#include "provision/run_host.h"

// Plays the window and the device for the run's script, and writes down every step the script
// takes, in order, as one line each.
class FakeRunHost final : public RunHost {
public:
    bool open = true;
    QString directory;
    // Results of the waits for each expected text, in order; a wait past the list gives 0.
    QMap<QString, std::deque<int>> waitResults;
    int failSendNumber = -1;  // the n-th send (from 0) fails
    int stopAtStep = -1;      // stopping() turns true once this many steps are recorded
    QStringList steps;
    QList<QByteArray> sent;

    bool linkIsOpen() override { return open; }

    bool send(const QByteArray& bytes) override
    {
        const bool ok = sent.size() != failSendNumber;
        sent << bytes;
        record(QStringLiteral("send %1%2").arg(printable(bytes), ok ? QString() : " (fails)"));
        return ok;
    }

    int waitFor(const QString& text, int seconds) override
    {
        auto& results = waitResults[text];
        const int result = results.empty() ? 0 : results.front();
        if (!results.empty())
            results.pop_front();
        record(QStringLiteral("wait %1 %2 -> %3").arg(text).arg(seconds).arg(result));
        return result;
    }

    bool pause(double seconds) override
    {
        record(QStringLiteral("pause %1").arg(seconds));
        return !stopping();
    }

    void change(const WidgetChange& c) override
    {
        switch (c.target) {
            case WidgetChange::Target::StartButtonText:
                return record("start text " + printable(c.text.toUtf8()));
            case WidgetChange::Target::StatusStyle:
                return record("status style " + c.text);
            case WidgetChange::Target::StatusText:
                return record("status text " + c.text);
            case WidgetChange::Target::ProgressValue:
                return record(QStringLiteral("progress value %1").arg(c.value));
            case WidgetChange::Target::ProgressRange:
                return record(QStringLiteral("progress range %1..%2").arg(c.value).arg(c.maximum));
        }
    }

    void resultBox(const QString& text, MessageBoxStyle style) override
    {
        // The guard must still be held while the operator looks at the box.
        record(QStringLiteral("box %1 %2 guard %3")
                   .arg(text, style == MB_OK ? "MB_OK" : "MB_ICONERROR")
                   .arg(runGuardValue()));
    }

    QString keyDirectory() override
    {
        record("key directory");
        return directory;
    }

    bool stopping() override { return stopAtStep >= 0 && steps.size() >= stopAtStep; }

    static QString printable(const QByteArray& bytes)
    {
        QString text = QString::fromUtf8(bytes);
        return text.replace('\r', "\\r").replace('\n', "\\n");
    }

private:
    void record(const QString& step) { steps << step; }
};
