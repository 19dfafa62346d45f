#include <QApplication>

#include "app/MainWindow.h"
#include "kestrovFlasher/logging.h"

int main(int argc, char* argv[]) {
    installLogHandler();
    QApplication application(argc, argv);
    MainWindow window(&application);
    window.show();
    return application.exec();
}
