/*
 * Builds the modeless box, which keeps a reference to the hand-over.
 */
#include "app/modeless_result_box.h"
#include "app/system_result_box.h"

std::shared_ptr<ResultBox> makeSystemResultBox(GuiHandOver& handOver)
{
    return std::make_shared<ModelessResultBox>(handOver);
}
