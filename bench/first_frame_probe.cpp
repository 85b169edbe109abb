// Linked into a program beside its own main(), unchanged: once the program's first frame is
// done, prints its peak resident memory in kB on stdout and ends it. The launching benchmark
// times the process from its start to that line.
//
// The first frame: the event loop's first turn after a window's first paint event, which comes
// once the whole window has been painted and flushed in one pass.
#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

#include "process_counters.h"

namespace {

class FirstFrame : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_painted && event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            m_painted = true;
            QTimer::singleShot(0, this, [] {
                std::printf("%ld\n", statusKb("VmHWM"));
                std::fflush(stdout);
                // Nothing after the first frame is measured.
                std::_Exit(0);
            });
        }
        return false;
    }

private:
    bool m_painted = false;
};

// The offscreen platform warns of every fixed-size window; nothing else is kept back.
void dropSizeHintWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message != QLatin1String("This plugin does not support propagateSizeHints()"))
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

void watchForTheFirstFrame()
{
    qInstallMessageHandler(dropSizeHintWarnings);
    QCoreApplication::instance()->installEventFilter(new FirstFrame(QCoreApplication::instance()));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(watchForTheFirstFrame)
