/*
 * Collects serial ports from two Windows sources into one vector and turns that into listing
 * texts. SetupAPI's Ports class comes first and supplies readable descriptions; the SERIALCOMM
 * registry key then adds what drivers registered there. The string helpers ask for the size, read
 * into a zero-filled buffer with room for one more character, and return an empty string on
 * failure, so a port with an unreadable property is still added.
 */
#include "link/port_listing.h"
#include "link/port_order.h"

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
    // The size is in bytes: a 10-byte value gets 5 + 1 characters, and the second call may fill
    // only the first 5, so the last stays null and ends the string.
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
    // The sizing call is expected to fail for want of a buffer, so its result is ignored and only
    // the reported size counts.
    if (size == 0)
        return {};
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
    if (!::SetupDiGetDeviceRegistryPropertyW(devices, &device, property, &type,
                                             reinterpret_cast<BYTE*>(data.data()), size, nullptr) ||
        type != REG_SZ)
        return {};
    return fromWide(data.data());
}

// The device instance's own identifier: "USB\VID_1A86&PID_7523\5&2a6f0b1c&0&2".
QString instanceId(HDEVINFO devices, SP_DEVINFO_DATA& device)
{
    DWORD size = 0;
    ::SetupDiGetDeviceInstanceIdW(devices, &device, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::vector<wchar_t> id(size + 1, L'\0');
    if (!::SetupDiGetDeviceInstanceIdW(devices, &device, id.data(), size, nullptr))
        return {};
    return fromWide(id.data());
}

// The Ports class as Device Manager shows it: "USB-SERIAL CH340 (COM3)".
void addSetupApiPorts(std::vector<FoundPort>& found)
{
    const HDEVINFO devices =
        ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
        const HKEY key =
            ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        // A device whose key cannot be opened is skipped; one whose key opens but lacks PortName
        // is still added, with an empty name.
        if (key == INVALID_HANDLE_VALUE)
            continue;
        const QString portName = registryString(key, L"PortName");
        ::RegCloseKey(key);
        found.push_back(
            {portName,
             deviceManagerDescription(deviceProperty(devices, device, SPDRP_FRIENDLYNAME),
                                      deviceProperty(devices, device, SPDRP_DEVICEDESC)),
             instanceId(devices, device),
             {}});
    }
    ::SetupDiDestroyDeviceInfoList(devices);
}

// The serial ports the drivers registered, Device Manager's or not (Wine has only these):
// "\Device\Serial4" = "COM5" becomes "Serial4 (COM5)" unless SetupAPI named COM5 already.
void addSerialCommPorts(std::vector<FoundPort>& found)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                        &key) != ERROR_SUCCESS)
        return;
    DWORD valueCount = 0;
    DWORD longestName = 0;
    if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &valueCount,
                           &longestName, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
        // The reported length leaves out the terminating null, hence the extra character.
        std::vector<wchar_t> name(longestName + 1);
        for (DWORD i = 0; i < valueCount; ++i) {
            // Each call overwrites this with the length it copied, so it must be reset to the
            // whole buffer, or a longer name after a short one would not fit.
            DWORD nameLength = DWORD(name.size());
            if (::RegEnumValueW(key, i, name.data(), &nameLength, nullptr, nullptr, nullptr,
                                nullptr) != ERROR_SUCCESS)
                continue;
            const QString device = fromWide(name.data());
            QString shown = device;
            const QString prefix = QStringLiteral("\\Device\\");
            if (shown.startsWith(prefix, Qt::CaseInsensitive))
                shown.remove(0, prefix.size());
            found.push_back({registryString(key, name.data()), shown, device, {}});
        }
    }
    ::RegCloseKey(key);
}

}  // namespace

QStringList systemPortListingTexts()
{
    std::vector<FoundPort> found;
    addSetupApiPorts(found);
    // Neither function looks for duplicates, so a port known to both sources is in the vector
    // twice when orderedListingTexts() gets it, SetupAPI's entry first.
    addSerialCommPorts(found);
    return orderedListingTexts(found);
}
