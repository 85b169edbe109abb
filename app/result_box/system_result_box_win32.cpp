// The result box names its styles as the system does: its header goes before <windows.h>,
// whose macros of the same names would otherwise replace the enum's.
#include "provision/result_box.h"

#include "app/result_box/system_result_box.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <windows.h>

#include "app/gui_handover.h"
#include "app/result_box/modal_box_watch.h"
#include "app/result_box/result_box_keys.h"
#include "app/result_box/result_box_place.h"
#include "app/result_box/thread_dialogs_win32.h"
#include "link/wide_string.h"
// The interface's method has the name of the system's A/W switch.
#undef MessageBox

namespace {

constexpr int kGap = 8;  // between the window's frame and the box's, at 96 dpi

QRect qRect(const RECT& r)
{
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

// Where the box goes, in the system's pixels of the window's screen.
struct Placement {
    QRect window;
    QRect keepClear;
    QRect workArea;
    int gap = kGap;
};

// GUI thread: the window as it is on the screen now, or nothing when it is not shown.
std::optional<Placement> placementOf(QWidget* window, const QList<QPointer<QWidget>>& keepClear)
{
    if (!window || !window->isVisible() || window->isMinimized())
        return std::nullopt;
    const HWND handle = HWND(window->winId());
    Placement place;
    RECT frame;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!::GetWindowRect(handle, &frame) ||
        !::GetMonitorInfoW(::MonitorFromWindow(handle, MONITOR_DEFAULTTONEAREST), &monitor))
        return std::nullopt;
    place.window = qRect(frame);
    place.workArea = qRect(monitor.rcWork);
    // The client area's pixels are the widgets' scaled by the window's factor.
    const qreal ratio = window->devicePixelRatioF();
    place.gap = int(std::lround(kGap * ratio));
    for (const QPointer<QWidget>& widget : keepClear) {
        if (!widget)
            continue;
        const QPoint at = widget->mapTo(window, QPoint(0, 0));
        POINT corners[2] = {{LONG(std::lround(at.x() * ratio)), LONG(std::lround(at.y() * ratio))},
                            {LONG(std::lround((at.x() + widget->width()) * ratio)),
                             LONG(std::lround((at.y() + widget->height()) * ratio))}};
        ::MapWindowPoints(handle, HWND_DESKTOP, corners, 2);
        place.keepClear |= qRect(RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y});
    }
    return place;
}

// What the GUI thread and the run thread know of the box that is open.
class OpenBox {
public:
    void shown(HWND box)
    {
        std::lock_guard lock(m_mutex);
        m_box = box;
    }
    // Before the box goes: nothing is posted to a window that is no more.
    void closed(HWND box)
    {
        std::lock_guard lock(m_mutex);
        if (m_box == box)
            m_box = nullptr;
    }
    HWND box() const
    {
        std::lock_guard lock(m_mutex);
        return m_box;
    }
    // As its OK button does. Posted, so the box's own thread ends it, whichever window has the
    // foreground.
    bool answer() const
    {
        std::lock_guard lock(m_mutex);
        return m_box && ::PostMessageW(m_box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
    void setBlocked(bool blocked) { m_blocked = blocked; }
    bool blocked() const { return m_blocked; }

private:
    mutable std::mutex m_mutex;
    HWND m_box = nullptr;
    std::atomic<bool> m_blocked{false};
};

// A box that the window opens goes above the result box: topmost only while the window has none.
HWND stackedAfter(const OpenBox& open)
{
    return open.blocked() ? HWND_NOTOPMOST : HWND_TOPMOST;
}

// On the thread that shows the box, as the box is activated: the first time it goes beside the
// window, and each time topmost unless the window's own box is up, which Windows does for
// MB_TOPMOST and Wine does not; and as it is destroyed. A hook has no context of its own: the
// thread's one box is found through the thread.
class BoxOnActivation {
public:
    BoxOnActivation(OpenBox& open, std::optional<Placement> place)
        : m_open(open),
          m_place(std::move(place)),
          m_hook(::SetWindowsHookExW(WH_CBT, &onEvent, nullptr, ::GetCurrentThreadId()))
    {
        t_current = this;
    }
    ~BoxOnActivation()
    {
        if (m_hook)
            ::UnhookWindowsHookEx(m_hook);
        t_current = nullptr;
        m_open.closed(m_open.box());
    }
    BoxOnActivation(const BoxOnActivation&) = delete;
    BoxOnActivation& operator=(const BoxOnActivation&) = delete;

private:
    static LRESULT CALLBACK onEvent(int code, WPARAM wParam, LPARAM lParam)
    {
        // The thread's active window going is told as the activation of none.
        if (code == HCBT_ACTIVATE && t_current && wParam)
            t_current->activated(reinterpret_cast<HWND>(wParam));
        if (code == HCBT_DESTROYWND && t_current)
            t_current->m_open.closed(reinterpret_cast<HWND>(wParam));
        return ::CallNextHookEx(nullptr, code, wParam, lParam);
    }

    void activated(HWND box)
    {
        m_open.shown(box);
        UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
        QPoint at;
        RECT frame;
        if (m_place && ::GetWindowRect(box, &frame)) {
            // Once: where the operator moves it afterwards is theirs.
            at = resultBoxPlace(m_place->window, m_place->keepClear, qRect(frame).size(),
                                m_place->workArea, m_place->gap);
            flags &= ~UINT(SWP_NOMOVE);
            m_place.reset();
        }
        ::SetWindowPos(box, stackedAfter(m_open), at.x(), at.y(), 0, 0, flags);
    }

    static thread_local BoxOnActivation* t_current;
    OpenBox& m_open;
    std::optional<Placement> m_place;
    HHOOK m_hook;
};

thread_local BoxOnActivation* BoxOnActivation::t_current = nullptr;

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

// The GUI thread's answer to where the box goes. The run thread may stop waiting for it (the
// window is closing) and its token go: the answer reaches the token only while the run waits.
struct PlacementAnswer {
    std::mutex mutex;
    StopToken* waiting = nullptr;
    bool given = false;              // under the token's lock
    std::optional<Placement> place;  // under the token's lock
};

// The system's message box, owned by no window: it blocks only the run thread that shows it,
// and the window stays usable meanwhile. Topmost, so a click on the window cannot bury it
// while its run still holds the run guard; it takes the keyboard when it appears, and Return or
// Space pressed on the window answer it.
class SystemResultBox final : public ResultBox {
public:
    SystemResultBox(GuiHandOver& handOver, QWidget& window, const QList<QWidget*>& keepClear)
        : m_handOver(handOver), m_window(&window), m_open(std::make_shared<OpenBox>())
    {
        for (QWidget* widget : keepClear)
            m_keepClear.append(widget);
        const std::shared_ptr<OpenBox> open = m_open;
        // The box belongs to the run thread: the GUI thread only posts to it and restacks it,
        // which is safe from any thread.
        m_keys = std::make_unique<ResultBoxKeys>(window, [open] { return open->answer(); });
        m_modalBoxes = std::make_unique<ModalBoxWatch>(window, [open](bool blocked) {
            open->setBlocked(blocked);
            if (const HWND box = open->box())
                ::SetWindowPos(box, stackedAfter(*open), 0, 0, 0, 0,
                               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        });
    }

    void MessageBox(const QString& text, const QString& caption, MessageBoxStyle style,
                    StopToken& stop) override
    {
        if (stop.reason() == StopToken::Reason::WindowClosing)
            return;  // no box can outlive the window
        // Widgets and the window's place are the GUI thread's: asked through the hand-over, so
        // the answer also comes after the status text the run posted before its verdict.
        std::optional<Placement> place = askWhere(stop);
        Showing showing;
        const StopToken::Subscription closeWithWindow(stop, [&showing](StopToken::Reason reason) {
            if (reason == StopToken::Reason::WindowClosing)
                closeBox(showing);
        });
        const BoxOnActivation onActivation(*m_open, std::move(place));
        if (!showing.closing)
            ::MessageBoxW(nullptr, wide(text), wide(caption),
                          style | MB_TOPMOST | MB_SETFOREGROUND);
        showing.returned = true;
    }

private:
    std::optional<Placement> askWhere(StopToken& stop)
    {
        auto answer = std::make_shared<PlacementAnswer>();
        answer->waiting = &stop;
        m_handOver.post([answer, window = m_window, keepClear = m_keepClear] {
            const std::optional<Placement> place = placementOf(window, keepClear);
            std::lock_guard lock(answer->mutex);
            if (answer->waiting)
                answer->waiting->update([&] {
                    answer->place = place;
                    answer->given = true;
                });
        });
        stop.waitUntil([&] { return answer->given; }, StopToken::Reason::WindowClosing);
        std::lock_guard lock(answer->mutex);
        answer->waiting = nullptr;
        return answer->place;
    }

    GuiHandOver& m_handOver;
    QPointer<QWidget> m_window;
    QList<QPointer<QWidget>> m_keepClear;
    std::shared_ptr<OpenBox> m_open;
    std::unique_ptr<ResultBoxKeys> m_keys;
    std::unique_ptr<ModalBoxWatch> m_modalBoxes;
};

}  // namespace

std::shared_ptr<ResultBox> makeSystemResultBox(GuiHandOver& handOver, QWidget& window,
                                               const QList<QWidget*>& keepClear)
{
    return std::make_shared<SystemResultBox>(handOver, window, keepClear);
}
