#include <QApplication>

#include "app/Test_Tool.h"

int main(int argc, char* argv[])
{
    // The form is laid out in fixed pixels; scaled as a whole by the screen's factor it keeps its
    // geometry and its text fits on a high-DPI screen. Both must be set before the application.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // The window is painted in software: on X11, Qt's GLX integration and the OpenGL driver it
    // loads only cost start-up time and memory. A user's own choice stands.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    // The run guard is process-wide and already exists here, before the application object.
    QApplication app(argc, argv);
    PC_software window;
    window.show();
    return app.exec();
}
