#include "app/mouse_buttons.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

// On X11 the server knows the buttons ahead of the window's events: a connection of our own
// asks it, opened on the first question and kept while the filter lives. Elsewhere (offscreen,
// Wayland) only Qt's own state is there.
struct MouseButtons::System {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_NONE;

    ~System()
    {
        if (connection)
            xcb_disconnect(connection);
    }

    bool open()
    {
        if (connection)
            return !xcb_connection_has_error(connection);
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return false;
        int screenNumber = 0;
        connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(connection))
            return false;
        xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (; screen.rem && screenNumber > 0; --screenNumber)
            xcb_screen_next(&screen);
        if (!screen.rem)
            return false;
        root = screen.data->root;
        return true;
    }
};

MouseButtons::MouseButtons() : m_system(std::make_unique<System>()) {}

MouseButtons::~MouseButtons() = default;

bool MouseButtons::anyHeld()
{
    if (!m_system->open())
        return false;
    const std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> reply(
        xcb_query_pointer_reply(m_system->connection,
                                xcb_query_pointer(m_system->connection, m_system->root), nullptr),
        &std::free);
    return reply && (reply->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3));
}
