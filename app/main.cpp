#include <QApplication>

#include "app/Test_Tool.h"

int main(int argc, char* argv[])
{
    // The run guard is process-wide and already exists here, before the application object.
    QApplication app(argc, argv);
    PC_software window;
    window.show();
    return app.exec();
}
