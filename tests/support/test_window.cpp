#include "test_window.h"

#include "recording_pause.h"
#include "recording_result_box.h"

std::unique_ptr<PC_software> makeTestWindow()
{
    return std::make_unique<PC_software>(PC_software::Platform{
        std::make_shared<RecordingPause>(), std::make_shared<RecordingResultBox>(), QString()});
}
