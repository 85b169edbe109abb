#include <QApplication>

#include "app/Test_Tool.h"
#include "app/x11_defaults.h"

int main(int argc, char* argv[])
{
    // The form is laid out in fixed pixels; scaled as a whole by the screen's factor it keeps its
    // geometry and its text fits on a high-DPI screen. All must be set before the application.
    // Without this Windows scales no window at all and only the fonts grow.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    // Unrounded: 125 % would round to 1 (fonts too large for the form) and 150 % to 2.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    applyX11Defaults();
    QApplication app(argc, argv);
    PC_software window;
    window.show();
    return app.exec();
}
