#include "app/gui_handover.h"

#include <QSocketNotifier>

#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

GuiHandOver::GuiHandOver(QObject* parent)
    : QObject(parent),
      m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_wake(std::make_unique<QSocketNotifier>(m_wakeFd, QSocketNotifier::Read))
{
    connect(m_wake.get(), &QSocketNotifier::activated, this, &GuiHandOver::drain);
}

GuiHandOver::~GuiHandOver()
{
    m_wake.reset();
    ::close(m_wakeFd);
}

void GuiHandOver::post(std::function<void()> change)
{
    std::lock_guard lock(m_mutex);
    if (m_shutDown)
        return;
    m_pending.push_back(std::move(change));
    if (m_wakeSent)
        return;
    m_wakeSent = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto ignored = ::write(m_wakeFd, &one, sizeof one);
}

void GuiHandOver::shutDown()
{
    std::lock_guard lock(m_mutex);
    m_shutDown = true;
    m_pending.clear();
}

void GuiHandOver::drain()
{
    std::uint64_t count = 0;
    [[maybe_unused]] const auto ignored = ::read(m_wakeFd, &count, sizeof count);
    for (;;) {
        std::function<void()> change;
        {
            std::lock_guard lock(m_mutex);
            if (m_shutDown || m_pending.empty()) {
                m_wakeSent = false;
                return;
            }
            change = std::move(m_pending.front());
            m_pending.pop_front();
        }
        change();
    }
}
