/*
 * Runs one thread that waits in poll() on two terminal descriptors and a wake pipe, and moves
 * bytes across through two pending buffers. Each pass reads both sides, records the bytes under
 * the mutex, notifies waiters and then writes what the other side takes. The public methods never
 * touch the terminals: they leave typed bytes or the stop flag under the mutex and write to the
 * pipe to end the poll.
 */
#include "pty_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace {

// One direction's bytes read but not yet written: its reader pauses while it is this full, so a
// side that does not read holds the other back instead of growing the buffer.
constexpr std::size_t kMaxPending = 64 * 1024;

// Writes what the destination takes now; false once it is gone.
bool flush(int fd, std::string& pending)
{
    // A short write keeps the rest in `pending`. EAGAIN still counts as success: run() asks poll()
    // for POLLOUT as long as the buffer is not empty.
    while (!pending.empty()) {
        const ssize_t n = ::write(fd, pending.data(), pending.size());
        if (n > 0) {
            pending.erase(0, std::size_t(n));
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    }
    return true;
}

// Appends what is readable now; false once the source is gone (EOF, or EIO after a hang-up).
bool drain(int fd, std::string& into)
{
    std::array<char, 4096> buffer{};
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
        into.append(buffer.data(), std::size_t(n));
        return true;
    }
    return n < 0 && (errno == EAGAIN || errno == EINTR);
}

}  // namespace

PtyRelay::PtyRelay(int toolSide, int deviceSide) : m_tool(toolSide), m_device(deviceSide)
{
    std::array<int, 2> pipe{-1, -1};
    if (toolSide < 0 || deviceSide < 0 || ::pipe2(pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_wakeRead.reset(pipe[0]);
    m_wakeWrite.reset(pipe[1]);
    m_thread = std::thread([this] { run(); });
}

PtyRelay::~PtyRelay()
{
    {
        // The flag is set before the wake, so the pass that the byte starts finds it. The other
        // way round, run() could look too early and block in poll() again.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    wake();
    if (m_thread.joinable())
        m_thread.join();
}

void PtyRelay::wake()
{
    const char byte = 0;
    [[maybe_unused]] const ssize_t ignored = ::write(m_wakeWrite.get(), &byte, 1);
}

bool PtyRelay::waitForDevice(std::string_view needle, std::chrono::milliseconds timeout,
                             std::size_t from)
{
    std::unique_lock lock(m_mutex);
    // Each check searches the whole record from `from`, so a needle split over two reads, "probe"
    // then "-42", is still found.
    return m_changed.wait_for(lock, timeout, [&] {
        return from <= m_fromDevice.size() && m_fromDevice.find(needle, from) != std::string::npos;
    });
}

void PtyRelay::typeToDevice(std::string_view bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_typed.append(bytes);
    }
    wake();
}

std::string PtyRelay::toDevice() const
{
    std::lock_guard lock(m_mutex);
    return m_toDevice;
}

std::string PtyRelay::fromDevice() const
{
    std::lock_guard lock(m_mutex);
    return m_fromDevice;
}

void PtyRelay::run()
{
    std::string forDevice;  // read from the tool, not yet written to the device
    std::string forTool;
    bool toolOpen = true;
    bool deviceOpen = true;
    for (;;) {
        std::array<pollfd, 3> fds{};
        fds[0] = {m_wakeRead.get(), POLLIN, 0};
        fds[1] = {toolOpen ? m_tool : -1, 0, 0};
        fds[2] = {deviceOpen ? m_device : -1, 0, 0};
        // The limit is checked before a read, not after: 65,535 waiting bytes still let in up to
        // 4,096 more.
        if (forDevice.size() < kMaxPending)
            fds[1].events |= POLLIN;
        if (!forTool.empty())
            fds[1].events |= POLLOUT;
        if (forTool.size() < kMaxPending)
            fds[2].events |= POLLIN;
        if (!forDevice.empty())
            fds[2].events |= POLLOUT;
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            return;

        // The pipe is emptied before the shared state is read. A later wake then leaves its byte
        // for the next poll; emptied afterwards, that byte could be lost while typed bytes wait.
        if (fds[0].revents & POLLIN) {
            std::array<char, 64> ignored{};
            while (::read(m_wakeRead.get(), ignored.data(), ignored.size()) > 0) {
            }
        }
        std::string fromTool;
        std::string fromDevice;
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR))
            toolOpen = drain(m_tool, fromTool) && toolOpen;
        if (fds[2].revents & (POLLIN | POLLHUP | POLLERR))
            deviceOpen = drain(m_device, fromDevice) && deviceOpen;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
            fromTool += std::exchange(m_typed, std::string());
            m_toDevice += fromTool;
            m_fromDevice += fromDevice;
        }
        if (!fromDevice.empty())
            m_changed.notify_all();
        forDevice += fromTool;
        forTool += fromDevice;
        if (deviceOpen && !flush(m_device, forDevice))
            deviceOpen = false;
        if (toolOpen && !flush(m_tool, forTool))
            toolOpen = false;
        // One open side keeps the loop going, so typeToDevice() still reaches the device after the
        // tool's line has closed.
        if (!toolOpen && !deviceOpen)
            return;
    }
}
