// The tool's form on a plain window, without any of the tool's code: what the form alone costs.
#include <QApplication>
#include <QMainWindow>

#include "ui_my_ui.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    Ui_MainWindow form;
    form.setupUi(&window);
    window.show();
    return app.exec();
}
