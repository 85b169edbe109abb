#include "app/gui_wakeup.h"

#include <QWinEventNotifier>

#include <windows.h>

// An auto-reset event: the notifier's wait resets it, so wakes that come together are one.
struct GuiWakeUp::Handle {
    const HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::unique_ptr<QWinEventNotifier> notifier;
    ~Handle()
    {
        notifier.reset();
        ::CloseHandle(event);
    }
};

GuiWakeUp::GuiWakeUp(QObject* parent) : QObject(parent), m_handle(std::make_unique<Handle>())
{
    m_handle->notifier = std::make_unique<QWinEventNotifier>(m_handle->event);
    connect(m_handle->notifier.get(), &QWinEventNotifier::activated, this, &GuiWakeUp::woken);
}

GuiWakeUp::~GuiWakeUp() = default;

void GuiWakeUp::wake()
{
    ::SetEvent(m_handle->event);
}
