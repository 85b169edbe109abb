#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <deque>

#include "link/pause.h"
#include "link/stop_token.h"
#include "provision/result_box.h"
#include "provision/run_console.h"
#include "provision/run_guard.h"
#include "provision/run_view.h"
#include "run_script.h"

// Plays the window, the clock, the operator and the device for the run's script, and writes
// down every step the script takes, in order, as one line each (the lines of run_script).
class FakeRun final : public RunConsole, public RunView, public Pause, public ResultBox {
public:
    // Results of the waits for each expected text, in order, as the script writes them (1: seen,
    // 0: not); a wait past the list gives 0.
    QMap<QString, std::deque<int>> waitResults;
    int failSendNumber = -1;  // the n-th send (from 0) fails
    // Once this many steps are recorded, the token is raised with `stopReason`.
    int stopAtStep = -1;
    StopToken::Reason stopReason = StopToken::Reason::WindowClosing;
    StopToken stop;
    QStringList steps;
    QList<QByteArray> sentCommands;
    QString statusDetail;  // the last status line's tooltip

    bool send(const QByteArray& bytes) override
    {
        const bool ok = sentCommands.size() != failSendNumber;
        sentCommands << bytes;
        record(QStringLiteral("send %1%2")
                   .arg(run_script::printable(bytes), ok ? QString() : " (fails)"));
        // A write fails because the connection is gone: closing it raises the token.
        if (!ok)
            stop.raise(StopToken::Reason::ConnectionClosed);
        return ok;
    }

    bool discardInput() override
    {
        record("discard input");
        return true;
    }

    bool waitFor(const ExpectedReply& expected, int seconds) override
    {
        auto& results = waitResults[expected.text];
        const int result = results.empty() ? 0 : results.front();
        if (!results.empty())
            results.pop_front();
        const bool entry = expected.kind == ExpectedReply::Kind::ListedName;
        record(QStringLiteral("wait %1%2 %3 -> %4")
                   .arg(expected.text, entry ? " as entry" : "")
                   .arg(seconds)
                   .arg(result));
        return result == 1 && !stop.raised();
    }

    bool sleepFor(Seconds length, StopToken& token) override
    {
        record(QStringLiteral("pause %1").arg(length.count()));
        return !token.raised();
    }

    void setStartText(const QString& text) override
    {
        record("start text " + run_script::printable(text.toUtf8()));
    }
    void setStatusStyle(const QString& style) override { record("status style " + style); }
    void setStatus(const QString& text, const QString& detail) override
    {
        statusDetail = detail;
        record("status text " + text);
    }
    void setProgressValue(int value) override
    {
        record(QStringLiteral("progress value %1").arg(value));
    }
    void setProgressRange(int minimum, int maximum) override
    {
        record(QStringLiteral("progress range %1..%2").arg(minimum).arg(maximum));
    }

    void MessageBox(const QString& text, const QString& caption, MessageBoxStyle style,
                    StopToken& token) override
    {
        if (token.reason() == StopToken::Reason::WindowClosing)
            return record("box skipped");
        // The guard must still be held while the operator looks at the box.
        record(QStringLiteral("box %1 %2 guard %3%4")
                   .arg(text, style == MB_OK ? "MB_OK" : "MB_ICONERROR")
                   .arg(runGuardValue())
                   .arg(caption == "Result" ? QString() : " caption " + caption));
    }

private:
    void record(const QString& step)
    {
        steps << step;
        if (stopAtStep >= 0 && steps.size() >= stopAtStep)
            stop.raise(stopReason);
    }
};
