#include <QApplication>

#include "app/Test_Tool.h"
#include "app/x11_defaults.h"

int main(int argc, char* argv[])
{
    // The form is laid out in fixed pixels; scaled as a whole by the screen's factor it keeps its
    // geometry and its text fits on a high-DPI screen. Both must be set before the application.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    applyX11Defaults();
    QApplication app(argc, argv);
    PC_software window;
    window.show();
    return app.exec();
}
