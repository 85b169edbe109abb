#pragma once

#include <memory>

// Whether a mouse button is held down now, as the system knows it. The window's own events can
// lag behind: the press that activated it may not have been delivered yet, and a press on the
// window's frame is the window manager's alone.
class MouseButtons final {
public:
    MouseButtons();
    ~MouseButtons();
    MouseButtons(const MouseButtons&) = delete;
    MouseButtons& operator=(const MouseButtons&) = delete;

    bool anyHeld();

private:
    struct System;
    std::unique_ptr<System> m_system;
};
