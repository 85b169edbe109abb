#include "test_window.h"

#include <QCoreApplication>

#include "provision/run_guard.h"
#include "recording_pause.h"
#include "recording_result_box.h"

std::unique_ptr<PC_software> makeTestWindow()
{
    return std::make_unique<PC_software>(PC_software::Platform{
        std::make_shared<RecordingPause>(), std::make_shared<RecordingResultBox>(), QString()});
}

bool runEnded(PC_software& window, const RecordingResultBox& box, int boxes)
{
    if (runGuardValue() != 0 || box.shown().size() != boxes)
        return false;
    // What the run handed over came before it let the guard go; let the GUI thread apply it.
    QCoreApplication::processEvents();
    const QString status = window.label_2->text();
    const bool ending = status != "Waiting" && !status.startsWith("Waiting ");
    return ending && runGuardValue() == 0 && box.shown().size() == boxes;
}
