#include <QApplication>

#include "app/MainWindow.h"
#include "kestrovFlasher/base/logging.h"
#include "kestrovFlasher/base/quitsignals.h"

int main(int argc, char* argv[]) {
    installLogHandler();
    QApplication application(argc, argv);
    quitOnTerminationSignals(application);
    MainWindow window(&application);
    window.show();
    return application.exec();
}
