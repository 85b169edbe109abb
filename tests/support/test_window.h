#pragma once

#include <memory>

#include "app/Test_Tool.h"

// The window with a recording clock (no real pauses) and a result box that answers at once.
std::unique_ptr<PC_software> makeTestWindow();
