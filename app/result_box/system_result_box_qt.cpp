#include "app/result_box/modeless_result_box.h"
#include "app/result_box/system_result_box.h"

std::shared_ptr<ResultBox> makeSystemResultBox(GuiHandOver& handOver, QWidget& window,
                                               const QList<QWidget*>& keepClear)
{
    return std::make_shared<ModelessResultBox>(handOver, &window, keepClear);
}
