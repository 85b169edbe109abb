#pragma once

// How the tool asks Qt to draw on X11, set before the application object exists; a variable
// the user set stands. The window is painted in software, so Qt's GLX integration (and the
// OpenGL driver it loads) only costs start-up time and memory; and the busy bar repaints the
// same small area again and again, which through MIT-SHM means one round trip to the X server
// before each repaint, where sending the pixels costs less.
void applyX11Defaults();
