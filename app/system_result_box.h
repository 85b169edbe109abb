#pragma once

#include <memory>

#include "provision/result_box.h"

class GuiHandOver;

// The result box as the platform shows it: the system's message box where it can be shown from
// the run thread, else a window-less box that the GUI thread shows through the hand-over.
std::shared_ptr<ResultBox> makeSystemResultBox(GuiHandOver& handOver);
