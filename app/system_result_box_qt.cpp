#include "app/modeless_result_box.h"
#include "app/system_result_box.h"

std::shared_ptr<ResultBox> makeSystemResultBox(GuiHandOver& handOver, QWidget& window,
                                               const QList<QWidget*>& keepClear)
{
    return std::make_shared<ModelessResultBox>(handOver, &window, keepClear);
}
