#include "link/port_listing.h"

#include <vector>

#include <windows.h>

#include <devguid.h>
#include <setupapi.h>

namespace {

QString fromWide(const wchar_t* text)
{
    return QString::fromWCharArray(text);
}

// A registry string value; REG_SZ data need not end in a null character.
QString registryString(HKEY key, const wchar_t* valueName)
{
    DWORD type = 0;
    DWORD size = 0;
    if (::RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
    if (::RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                           &size) != ERROR_SUCCESS)
        return {};
    return fromWide(data.data());
}

QString deviceProperty(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property)
{
    DWORD type = 0;
    DWORD size = 0;
    ::SetupDiGetDeviceRegistryPropertyW(devices, &device, property, &type, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
    if (!::SetupDiGetDeviceRegistryPropertyW(devices, &device, property, &type,
                                             reinterpret_cast<BYTE*>(data.data()), size, nullptr) ||
        type != REG_SZ)
        return {};
    return fromWide(data.data());
}

// The Ports class's friendly names, as Device Manager shows them: "USB-SERIAL CH340 (COM3)".
QStringList setupApiPorts()
{
    QStringList texts;
    const HDEVINFO devices =
        ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE)
        return texts;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
        const HKEY key =
            ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        const QString portName = registryString(key, L"PortName");
        ::RegCloseKey(key);
        // The class holds the printer ports too.
        if (!portName.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
            continue;
        QString description = deviceProperty(devices, device, SPDRP_FRIENDLYNAME);
        // The friendly name ends in the port's name already; listingText() puts it back.
        const QString suffix = QStringLiteral(" (%1)").arg(portName);
        if (description.endsWith(suffix, Qt::CaseInsensitive))
            description.chop(suffix.size());
        if (description.isEmpty())
            description = deviceProperty(devices, device, SPDRP_DEVICEDESC);
        texts << listingText(description, portName);
    }
    ::SetupDiDestroyDeviceInfoList(devices);
    return texts;
}

// The serial ports the drivers registered, where SetupAPI has no Ports class (Wine):
// "\Device\Serial4" = "COM5" becomes "Serial4 (COM5)".
QStringList serialCommPorts()
{
    QStringList texts;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                        &key) != ERROR_SUCCESS)
        return texts;
    DWORD valueCount = 0;
    DWORD longestName = 0;
    if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &valueCount,
                           &longestName, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
        std::vector<wchar_t> name(longestName + 1);
        for (DWORD i = 0; i < valueCount; ++i) {
            DWORD nameLength = DWORD(name.size());
            if (::RegEnumValueW(key, i, name.data(), &nameLength, nullptr, nullptr, nullptr,
                                nullptr) != ERROR_SUCCESS)
                continue;
            const QString portName = registryString(key, name.data());
            if (portName.isEmpty())
                continue;
            QString device = fromWide(name.data());
            const QString prefix = QStringLiteral("\\Device\\");
            if (device.startsWith(prefix, Qt::CaseInsensitive))
                device.remove(0, prefix.size());
            texts << listingText(device, portName);
        }
    }
    ::RegCloseKey(key);
    return texts;
}

}  // namespace

QStringList systemPortListingTexts()
{
    const QStringList ports = setupApiPorts();
    return ports.isEmpty() ? serialCommPorts() : ports;
}
