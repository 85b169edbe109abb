#include "link/serial_port.h"

#include <algorithm>
#include <utility>

#include <windows.h>

#include "link/unique_handle.h"
#include "link/wide_string.h"

namespace {

static_assert(SerialPort::kBaudRate == 115200 && SerialPort::kDataBits == 8 &&
                  SerialPort::kStopBits == 1,
              "the DCB below spells out these line settings");

// Longest piece handed to one WriteFile: a pending write does not tell how much of it went out,
// so the stall limit counts from the last piece that completed (about 45 ms of line time each).
constexpr DWORD kWritePiece = 512;

QString systemMessage(DWORD error)
{
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    QString text = length > 0 ? QString::fromWCharArray(buffer, int(length)).trimmed()
                              : QStringLiteral("System error %1.").arg(error);
    ::LocalFree(buffer);
    return text;
}

QString systemReason(const QString& portName, DWORD error)
{
    QString reason = QStringLiteral("%1: %2").arg(portName, systemMessage(error));
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
        reason += QStringLiteral(
            " Another program holds the port: close it (a terminal program or another copy of "
            "this tool).");
    } else if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        reason += QStringLiteral(
            " The adapter may have been unplugged: press Search Com Port and pick the port "
            "again.");
    }
    return reason;
}

void failure(QString* whyNot, const QString& text)
{
    if (whyNot)
        *whyNot = text;
}

bool applyLineSettings(HANDLE port, DCB dcb)
{
    dcb.BaudRate = CBR_115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    if (!::SetCommState(port, &dcb))
        return false;
    // Reads return at once with whatever is there; writes have no timeout of the driver's:
    // write() bounds them itself.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    return ::SetCommTimeouts(port, &timeouts) != FALSE;
}

// Every copy of the tool that holds a port also holds a named object for it. Share mode 0 keeps
// every other program off the port on Windows; this keeps a second copy of the tool off it
// wherever share mode is not enforced (Wine), so two runs never share one device.
QString portLockName(const QString& portName)
{
    QString name = portName.toUpper();
    if (name.startsWith(QLatin1String("\\\\.\\")))
        name.remove(0, 4);
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return QStringLiteral("Global\\tovaro-cert-tool-port-") + name;
}

}  // namespace

struct SerialPort::Handles {
    UniqueHandle lock;    // the port's named object, while we hold the port
    UniqueHandle port;    // opened for overlapped I/O
    UniqueHandle cancel;  // manual-reset event, set by cancel()

    // Waits for an operation under way on the port; false if it failed. A wait that ends on
    // `stopWaiting` (or after `limit`) cancels the operation first.
    bool finish(OVERLAPPED& overlapped, DWORD* transferred, DWORD limit = INFINITE,
                HANDLE stopWaiting = nullptr)
    {
        const HANDLE events[2] = {overlapped.hEvent, stopWaiting};
        const DWORD woken = ::WaitForMultipleObjects(stopWaiting ? 2 : 1, events, FALSE, limit);
        if (woken != WAIT_OBJECT_0) {
            ::CancelIoEx(port.get(), &overlapped);
            ::GetOverlappedResult(port.get(), &overlapped, transferred, TRUE);
            return false;
        }
        return ::GetOverlappedResult(port.get(), &overlapped, transferred, FALSE) != FALSE;
    }
};

SerialPort::SerialPort(std::unique_ptr<Handles> handles) : m_handles(std::move(handles)) {}

SerialPort::~SerialPort() = default;

std::unique_ptr<SerialPort> SerialPort::open(const QString& portName, QString* whyNot)
{
    if (portName.isEmpty()) {
        failure(whyNot, QStringLiteral("No port is selected."));
        return nullptr;
    }
    // "COM10" and above exist only in the device namespace; the short names too.
    const QString path = portName.startsWith(QLatin1String("\\\\"))
                             ? portName
                             : QStringLiteral("\\\\.\\") + portName;
    auto handles = std::make_unique<Handles>();
    handles->lock.reset(::CreateMutexW(nullptr, FALSE, wide(portLockName(portName))));
    if (!handles->lock.valid()) {
        failure(whyNot, systemReason(portName, ::GetLastError()));
        return nullptr;
    }
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        failure(whyNot,
                QStringLiteral("%1: another copy of this tool holds the port.").arg(portName));
        return nullptr;
    }
    // Share mode 0: a port another program holds fails to open, and nobody opens it after us.
    handles->port.reset(::CreateFileW(wide(path), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (!handles->port.valid()) {
        failure(whyNot, systemReason(portName, ::GetLastError()));
        return nullptr;
    }
    handles->cancel.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!handles->cancel.valid()) {
        failure(whyNot, systemReason(portName, ::GetLastError()));
        return nullptr;
    }
    const HANDLE opened = handles->port.get();
    // Only a serial port's driver knows its line settings.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (::GetFileType(opened) != FILE_TYPE_CHAR || !::GetCommState(opened, &dcb)) {
        failure(whyNot, QStringLiteral("%1 is not a serial port.").arg(portName));
        return nullptr;
    }
    if (!applyLineSettings(opened, dcb)) {
        failure(whyNot, systemReason(portName, ::GetLastError()));
        return nullptr;
    }
    return std::unique_ptr<SerialPort>(new SerialPort(std::move(handles)));
}

std::optional<qint64> SerialPort::bytesWaiting()
{
    DWORD errors = 0;
    COMSTAT status{};
    // Fails once the adapter is gone.
    if (!::ClearCommError(m_handles->port.get(), &errors, &status))
        return std::nullopt;
    return qint64(status.cbInQue);
}

std::optional<QByteArray> SerialPort::read(qint64 count)
{
    if (count < 0)
        return std::nullopt;
    // Only what is there: Windows returns at once with the timeouts set at open, but Wine lets
    // an overlapped read wait for the rest.
    const std::optional<qint64> waiting = bytesWaiting();
    if (!waiting)
        return std::nullopt;
    const qint64 wanted = std::min(count, *waiting);
    QByteArray bytes(int(wanted), Qt::Uninitialized);
    if (wanted == 0)
        return bytes;
    const UniqueHandle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done.valid())
        return std::nullopt;
    OVERLAPPED overlapped{};
    overlapped.hEvent = done.get();
    DWORD got = 0;
    if (!::ReadFile(m_handles->port.get(), bytes.data(), DWORD(wanted), nullptr, &overlapped) &&
        ::GetLastError() != ERROR_IO_PENDING)
        return std::nullopt;
    if (!m_handles->finish(overlapped, &got))
        return std::nullopt;
    bytes.truncate(int(got));
    return bytes;
}

bool SerialPort::write(const QByteArray& bytes, std::chrono::milliseconds stallLimit)
{
    const UniqueHandle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done.valid())
        return false;
    const DWORD limit = DWORD(std::max<std::chrono::milliseconds::rep>(stallLimit.count(), 0));
    const char* next = bytes.constData();
    qint64 left = bytes.size();
    auto deadline = std::chrono::steady_clock::now() + stallLimit;
    while (left > 0) {
        if (::WaitForSingleObject(m_handles->cancel.get(), 0) == WAIT_OBJECT_0)
            return false;
        OVERLAPPED overlapped{};
        overlapped.hEvent = done.get();
        ::ResetEvent(done.get());
        const DWORD piece = DWORD(std::min<qint64>(left, kWritePiece));
        if (!::WriteFile(m_handles->port.get(), next, piece, nullptr, &overlapped) &&
            ::GetLastError() != ERROR_IO_PENDING)
            return false;
        DWORD written = 0;
        if (!m_handles->finish(overlapped, &written, limit, m_handles->cancel.get()))
            return false;
        if (written > 0) {
            next += written;
            left -= written;
            deadline = std::chrono::steady_clock::now() + stallLimit;
        } else if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
    }
    return true;
}

bool SerialPort::discardInput()
{
    return ::PurgeComm(m_handles->port.get(), PURGE_RXCLEAR) != FALSE;
}

bool SerialPort::discardOutput()
{
    return ::PurgeComm(m_handles->port.get(), PURGE_TXCLEAR) != FALSE;
}

bool SerialPort::waitUntilGone()
{
    // Windows tells of a removed device only by failing the calls on its handle: ask a few times
    // a second.
    while (::WaitForSingleObject(m_handles->cancel.get(), DWORD(kGoneCheck.count())) ==
           WAIT_TIMEOUT) {
        if (hungUp())
            return true;
    }
    return false;
}

void SerialPort::cancel()
{
    ::SetEvent(m_handles->cancel.get());
}

bool SerialPort::hungUp()
{
    // A port whose adapter was unplugged fails every call from then on.
    DWORD errors = 0;
    COMSTAT status{};
    return !::ClearCommError(m_handles->port.get(), &errors, &status);
}
