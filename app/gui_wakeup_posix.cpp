/*
 * Waking adds one to an eventfd counter; a socket notifier in the GUI thread's event loop reads it
 * and emits woken(), once for all wakes since the last read.
 */
#include "app/gui_wakeup.h"

#include <QSocketNotifier>

#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

struct GuiWakeUp::Handle {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::unique_ptr<QSocketNotifier> notifier;
    ~Handle()
    {
        // The notifier goes first, while the descriptor it watches is still open.
        notifier.reset();
        ::close(fd);
    }
};

GuiWakeUp::GuiWakeUp(QObject* parent) : QObject(parent), m_handle(std::make_unique<Handle>())
{
    m_handle->notifier = std::make_unique<QSocketNotifier>(m_handle->fd, QSocketNotifier::Read);
    connect(m_handle->notifier.get(), &QSocketNotifier::activated, this, [this] {
        std::uint64_t count = 0;
        // Reading resets the counter; otherwise the descriptor stays readable and the notifier
        // keeps firing.
        [[maybe_unused]] const auto ignored = ::read(m_handle->fd, &count, sizeof count);
        emit woken();
    });
}

GuiWakeUp::~GuiWakeUp() = default;

void GuiWakeUp::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto ignored = ::write(m_handle->fd, &one, sizeof one);
}
