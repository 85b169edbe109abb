#include "app/mouse_buttons.h"

#include <windows.h>

#include <initializer_list>

struct MouseButtons::System {};

MouseButtons::MouseButtons() : m_system(std::make_unique<System>()) {}

MouseButtons::~MouseButtons() = default;

bool MouseButtons::anyHeld()
{
    // The physical buttons, whichever of them is the primary one.
    for (const int button : {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON}) {
        if (::GetAsyncKeyState(button) & 0x8000)
            return true;
    }
    return false;
}
