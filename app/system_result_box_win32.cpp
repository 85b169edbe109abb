// The result box names its styles as the system does: its header goes before <windows.h>,
// whose macros of the same names would otherwise replace the enum's.
#include "provision/result_box.h"

#include "app/system_result_box.h"

#include <atomic>
#include <chrono>
#include <cwchar>
#include <memory>
#include <thread>
#include <vector>

#include <windows.h>

#include "link/wide_string.h"
// The interface's method has the name of the system's A/W switch.
#undef MessageBox

namespace {

// A message box is a top-level window of the dialog class, owned by the thread that shows it.
std::vector<HWND> dialogsOf(DWORD thread)
{
    std::vector<HWND> found;
    ::EnumThreadWindows(
        thread,
        [](HWND window, LPARAM list) -> BOOL {
            wchar_t name[8] = {};
            if (::GetClassNameW(window, name, 8) > 0 && std::wcscmp(name, L"#32770") == 0)
                reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// Wine's message box leaves MB_TOPMOST aside: on the thread that shows the box, the box is made
// topmost as it is activated, which Windows has done already.
class TopmostOnActivation {
public:
    TopmostOnActivation()
        : m_hook(::SetWindowsHookExW(WH_CBT, &onEvent, nullptr, ::GetCurrentThreadId()))
    {
    }
    ~TopmostOnActivation()
    {
        if (m_hook)
            ::UnhookWindowsHookEx(m_hook);
    }
    TopmostOnActivation(const TopmostOnActivation&) = delete;
    TopmostOnActivation& operator=(const TopmostOnActivation&) = delete;

private:
    static LRESULT CALLBACK onEvent(int code, WPARAM wParam, LPARAM lParam)
    {
        if (code == HCBT_ACTIVATE)
            ::SetWindowPos(reinterpret_cast<HWND>(wParam), HWND_TOPMOST, 0, 0, 0, 0,
                           SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        return ::CallNextHookEx(nullptr, code, wParam, lParam);
    }

    HHOOK m_hook;
};

// What the run thread and the thread closing the window know of one box.
struct Showing {
    const DWORD thread = ::GetCurrentThreadId();
    std::atomic<bool> closing{false};
    std::atomic<bool> returned{false};
};

// On the thread that raised the stop: the box may be just being made, so look again until it is
// there or gone. The run thread shows it right after the last look at `closing`.
void closeBox(Showing& showing)
{
    showing.closing = true;
    if (::GetCurrentThreadId() == showing.thread)
        return;  // raised before the box was shown: it will not be
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!showing.returned && std::chrono::steady_clock::now() < giveUp) {
        const std::vector<HWND> boxes = dialogsOf(showing.thread);
        for (HWND box : boxes)
            ::PostMessageW(box, WM_CLOSE, 0, 0);
        if (!boxes.empty())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The system's message box, owned by no window: it blocks only the run thread that shows it,
// and the window stays usable meanwhile. Topmost, so a click on the window cannot bury it
// while its run still holds the run guard; and it takes the keyboard when it appears.
class SystemResultBox final : public ResultBox {
public:
    void MessageBox(const QString& text, const QString& caption, MessageBoxStyle style,
                    StopToken& stop) override
    {
        if (stop.reason() == StopToken::Reason::WindowClosing)
            return;  // no box can outlive the window
        Showing showing;
        const StopToken::Subscription closeWithWindow(stop, [&showing](StopToken::Reason reason) {
            if (reason == StopToken::Reason::WindowClosing)
                closeBox(showing);
        });
        const TopmostOnActivation topmost;
        if (!showing.closing)
            ::MessageBoxW(nullptr, wide(text), wide(caption),
                          style | MB_TOPMOST | MB_SETFOREGROUND);
        showing.returned = true;
    }
};

}  // namespace

std::shared_ptr<ResultBox> makeSystemResultBox(GuiHandOver&)
{
    return std::make_shared<SystemResultBox>();
}
