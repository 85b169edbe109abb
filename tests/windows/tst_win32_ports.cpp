// The port list and its watch as the system gives them: SetupAPI's Ports class and SERIALCOMM,
// and WM_DEVICECHANGE, which the window follows.
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <memory>
#include <utility>
#include <vector>

#include "app/Test_Tool.h"
#include "link/port_listing.h"
#include "link/port_order.h"
#include "link/port_source.h"
#include "link/port_watch.h"
#include "press_and_answer.h"

#include <windows.h>

#include <dbt.h>

#include "link/wide_string.h"

namespace {

// Registry keys and values made for one test, gone again with it.
class RegistryStandIn {
public:
    ~RegistryStandIn()
    {
        for (const auto& [path, value] : m_values) {
            HKEY key = nullptr;
            if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(path), 0, KEY_SET_VALUE, &key) ==
                ERROR_SUCCESS) {
                ::RegDeleteValueW(key, wide(value));
                ::RegCloseKey(key);
            }
        }
        for (const QString& path : m_trees)
            ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, wide(path));
    }
    // Sets `name` = `data` under HKLM\`path`; the tree from `owned` (a prefix of `path`) goes
    // with the stand-in.
    bool set(const QString& path, const QString& name, const QString& data,
             const QString& owned = {})
    {
        HKEY key = nullptr;
        if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide(path), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
            return false;
        const LONG result = ::RegSetValueExW(key, name.isEmpty() ? nullptr : wide(name), 0, REG_SZ,
                                             reinterpret_cast<const BYTE*>(wide(data)),
                                             DWORD((data.size() + 1) * sizeof(wchar_t)));
        ::RegCloseKey(key);
        if (!owned.isEmpty() && !m_trees.contains(owned))
            m_trees << owned;
        else if (owned.isEmpty())
            m_values.emplace_back(path, name);
        return result == ERROR_SUCCESS;
    }

private:
    QStringList m_trees;
    std::vector<std::pair<QString, QString>> m_values;
};

}  // namespace

class tst_Win32Ports : public QObject {
    Q_OBJECT

private slots:
    void portsAsDeviceManagerNamesThem();
    void deviceChangeMessagesAreReported_data();
    void deviceChangeMessagesAreReported();
    void windowFollowsAPortThatComesAndGoes();
};

void tst_Win32Ports::portsAsDeviceManagerNamesThem()
{
    // The registry is the whole Wine server's: only the first of the runs side by side.
    if (qEnvironmentVariableIsSet("TOVARO_SECOND_RUN"))
        QSKIP("the port list is the first run's");
    const QStringList before = systemPortListingTexts();
    QStringList beforeNames;
    for (const QString& text : before)
        beforeNames << firstBracketedPart(text).value_or(QString());

    // Ports-class devices as the drivers register them, each with its PortName in the
    // instance's Device Parameters.
    RegistryStandIn standIn;
    const QString ports = QStringLiteral("{4d36e978-e325-11ce-bfc1-08002be10318}");
    // The prefix may have the class already: then it stays as it is.
    const QString classKey = "System\\CurrentControlSet\\Control\\Class\\" + ports;
    HKEY existing = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(classKey), 0, KEY_READ, &existing) ==
        ERROR_SUCCESS)
        ::RegCloseKey(existing);
    else
        QVERIFY(standIn.set(classKey, "Class", "Ports", classKey));
    struct Device {
        const char* path;  // under Enum: enumerator\\device\\instance
        const char* friendlyName;
        const char* deviceDesc;
        const char* portName;
    };
    const Device devices[] = {
        // A stale friendly name: the port was renumbered, PortName has the name to open.
        {"FTDIBUS\\VID_0403+PID_6001+TOVARO\\0000", "USB Serial Port (COM3)", "USB Serial Port",
         "COM108"},
        {"ACPI\\TOVARO0501\\1", "", "Communications Port", "COM110"},
        {"USB\\VID_1A86&PID_7523&TOVARO\\5&2a6f0b1c&0&2", "USB-SERIAL CH340 (COM107)",
         "USB-SERIAL CH340", "COM107"},
        {"ACPI\\TOVARO0400\\1", "Printer Port (LPT3)", "Printer Port", "LPT3"},
    };
    for (const Device& device : devices) {
        const QString path = QStringLiteral("System\\CurrentControlSet\\Enum\\") + device.path;
        const QString owned = path.left(path.lastIndexOf('\\'));
        QVERIFY(standIn.set(path, "ClassGUID", ports, owned));
        QVERIFY(standIn.set(path, "DeviceDesc", device.deviceDesc, owned));
        if (*device.friendlyName)
            QVERIFY(standIn.set(path, "FriendlyName", device.friendlyName, owned));
        QVERIFY(standIn.set(path + "\\Device Parameters", "PortName", device.portName, owned));
    }
    // SERIALCOMM has the adapter too, and a port of its own.
    const QString serialComm = QStringLiteral("HARDWARE\\DEVICEMAP\\SERIALCOMM");
    QVERIFY(standIn.set(serialComm, "\\Device\\USBSER107", "COM107"));
    QVERIFY(standIn.set(serialComm, "\\Device\\TovaroSerial111", "COM111"));

    const QStringList texts = systemPortListingTexts();
    QStringList names;
    for (const QString& text : texts)
        names << firstBracketedPart(text).value_or(QString());
    const QString shown = texts.join(" | ");
    // The adapters first, in natural order, as Device Manager names them.
    QVERIFY2(texts.size() >= 4, qPrintable(shown));
    QCOMPARE(texts[0], QStringLiteral("USB-SERIAL CH340 (COM107)"));
    QCOMPARE(texts[1], QStringLiteral("USB Serial Port (COM108)"));
    QVERIFY2(texts.contains("Communications Port (COM110)"), qPrintable(shown));
    QVERIFY2(texts.contains("TovaroSerial111 (COM111)"), qPrintable(shown));
    QCOMPARE(names.count("COM107"), 1);
    QVERIFY2(!shown.contains("LPT"), qPrintable(shown));
    // Then the others, those that were there before among them, in natural order.
    const QStringList others = names.mid(2);
    for (const QString& name : beforeNames)
        QVERIFY2(others.contains(name), qPrintable(name + " missing from " + shown));
    QCOMPARE(others.size(), beforeNames.size() + 2);
    for (int i = 1; i < others.size(); ++i)
        QVERIFY2(naturallyBefore(others[i - 1], others[i]), qPrintable(shown));
}

namespace {

// What Windows broadcasts to every top-level window when a COM port arrives or goes. Wine sends
// none for its COM links (a registry value and a link in dosdevices), so the tests send it.
LRESULT sendPortChange(HWND window, WPARAM event, const wchar_t* portName)
{
    std::vector<wchar_t> buffer(sizeof(DEV_BROADCAST_PORT_W) / sizeof(wchar_t) + 16, L'\0');
    auto* port = reinterpret_cast<DEV_BROADCAST_PORT_W*>(buffer.data());
    port->dbcp_size = DWORD(sizeof(DEV_BROADCAST_PORT_W) + 16 * sizeof(wchar_t));
    port->dbcp_devicetype = DBT_DEVTYP_PORT;
    ::wcsncpy(port->dbcp_name, portName, 15);
    return ::SendMessageW(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(port));
}

}  // namespace

// The window's WM_DEVICECHANGE, as the application's native event filter sees it: an arrival or
// a removal is reported once it has settled; other device events are not.
void tst_Win32Ports::deviceChangeMessagesAreReported_data()
{
    QTest::addColumn<int>("event");
    QTest::addColumn<int>("reports");
    QTest::newRow("arrival") << int(DBT_DEVICEARRIVAL) << 1;
    QTest::newRow("removal complete") << int(DBT_DEVICEREMOVECOMPLETE) << 1;
    QTest::newRow("removal asked for") << int(DBT_DEVICEQUERYREMOVE) << 0;
    QTest::newRow("configuration") << int(DBT_CONFIGCHANGED) << 0;
}

void tst_Win32Ports::deviceChangeMessagesAreReported()
{
    QFETCH(int, event);
    QFETCH(int, reports);
    // One simulated port, there all along: the source's first rescan finds it, and only a report
    // makes one, since its folder does not change.
    // On the current drive: the colon separates the listed paths, so they name no drive.
    QTemporaryDir dir(QDir::currentPath() + "/ports-XXXXXX");
    const QString port = dir.filePath("port");
    QVERIFY(QFile(port).open(QIODevice::WriteOnly));
    const QByteArray simulated = qgetenv("TOVARO_SERIAL_PORTS");
    qputenv("TOVARO_SERIAL_PORTS", QFile::encodeName(port.mid(port.indexOf('/'))));
    PortSource ports;
    qputenv("TOVARO_SERIAL_PORTS", simulated);
    QCOMPARE(ports.watchedFolders(), QStringList{dir.path()});
    QVERIFY(watchSystemPorts(ports));
    QSignalSpy changed(&ports, &PortSource::listingChanged);
    auto* settle = ports.findChild<QTimer*>("settle");
    QVERIFY(settle);
    QSignalSpy rescans(settle, &QTimer::timeout);
    QWidget window;
    window.show();
    const HWND hwnd = HWND(window.winId());

    // Two at once, as Windows sends one per interface of the device. SendMessageW calls the
    // window's procedure, and so the filter, before it returns: a rescan is due now or never.
    sendPortChange(hwnd, WPARAM(event), L"COM9");
    sendPortChange(hwnd, WPARAM(event), L"COM9");
    QCOMPARE(settle->isActive(), reports > 0);

    QTRY_COMPARE_WITH_TIMEOUT(rescans.count(), reports, 4 * int(PortSource::kSettle.count()));
    QVERIFY(!settle->isActive());
    QCOMPARE(changed.count(), reports);
}

// The tool's window with the machine's own port list: a port registered and announced shows in
// the list without a press of Search, and goes again when it is removed and announced so.
void tst_Win32Ports::windowFollowsAPortThatComesAndGoes()
{
    // The registry is the whole Wine server's: only the first of the runs side by side.
    if (qEnvironmentVariableIsSet("TOVARO_SECOND_RUN"))
        QSKIP("the port list is the first run's");
    const QByteArray simulated = qgetenv("TOVARO_SERIAL_PORTS");
    qunsetenv("TOVARO_SERIAL_PORTS");
    const auto restore = qScopeGuard([&] { qputenv("TOVARO_SERIAL_PORTS", simulated); });
    PC_software w;
    w.show();
    QVERIFY(!entries(*w.comboBox).contains("COM112"));
    const QString serialComm = QStringLiteral("HARDWARE\\DEVICEMAP\\SERIALCOMM");
    const int settled = 8 * int(PortSource::kSettle.count());

    auto standIn = std::make_unique<RegistryStandIn>();
    QVERIFY(standIn->set(serialComm, "\\Device\\TovaroSerial112", "COM112"));
    sendPortChange(HWND(w.winId()), DBT_DEVICEARRIVAL, L"COM112");
    QTRY_VERIFY_WITH_TIMEOUT(entries(*w.comboBox).contains("COM112"), settled);

    standIn.reset();
    sendPortChange(HWND(w.winId()), DBT_DEVICEREMOVECOMPLETE, L"COM112");
    QTRY_VERIFY_WITH_TIMEOUT(!entries(*w.comboBox).contains("COM112"), settled);
}

QTEST_MAIN(tst_Win32Ports)
#include "tst_win32_ports.moc"
