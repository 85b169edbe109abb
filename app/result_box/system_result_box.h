#pragma once

#include <QList>

#include <memory>

#include "provision/result_box.h"

class GuiHandOver;
class QWidget;

// The result box as the platform shows it: the system's message box where it can be shown from
// the run thread, else a window-less box that the GUI thread shows through the hand-over. It
// opens beside `window`, clear of `keepClear`, takes the keyboard as it appears, and Return or
// Space pressed on `window` answer it. GUI thread.
std::shared_ptr<ResultBox> makeSystemResultBox(GuiHandOver& handOver, QWidget& window,
                                               const QList<QWidget*>& keepClear);
