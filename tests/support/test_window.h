#pragma once

#include <memory>

#include "app/Test_Tool.h"

class RecordingResultBox;

// The window with a recording clock (no real pauses) and a result box that answers at once.
std::unique_ptr<PC_software> makeTestWindow();

// The run in `window` has shown its last status, `boxes` result boxes in all, and let the guard
// go.
bool runEnded(PC_software& window, const RecordingResultBox& box, int boxes);
