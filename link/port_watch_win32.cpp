#include "link/port_watch.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>

#include <windows.h>

#include <dbt.h>

#include "link/port_source.h"

namespace {

// Windows sends WM_DEVICECHANGE to every top-level window when a port arrives or goes; the
// filter sees what the application's windows receive.
class DeviceChangeFilter final : public QObject, public QAbstractNativeEventFilter {
public:
    explicit DeviceChangeFilter(PortSource& ports) : QObject(&ports), m_ports(ports)
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~DeviceChangeFilter() override
    {
        if (QCoreApplication* app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, long*) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG& msg = *static_cast<const MSG*>(message);
        if (msg.message == WM_DEVICECHANGE &&
            (msg.wParam == DBT_DEVICEARRIVAL || msg.wParam == DBT_DEVICEREMOVECOMPLETE))
            m_ports.noteChange();
        return false;  // the window answers it as it would without us
    }

private:
    PortSource& m_ports;
};

}  // namespace

QObject* watchSystemPorts(PortSource& ports)
{
    return new DeviceChangeFilter(ports);
}
