#include <QApplication>
#include <QClipboard>
#include <cstdio>
#include <cstdlib>

#include "app/MainWindow.h"
#include "kestrovFlasher/base/logging.h"
#include "kestrovFlasher/base/quitsignals.h"

int main(int argc, char* argv[]) {
    installLogHandler();
    QApplication application(argc, argv);
    quitOnTerminationSignals(application);
    int rc = 0;
    {
        MainWindow window(&application);
        window.show();
        rc = application.exec();
    }
    // The window is gone: its watchers have ended and the download cache is
    // removed. Tearing down the application would now wait for any name
    // lookup still under way (Qt's lookup pool waits for its threads, up to
    // the resolver's time-out, seconds) although nobody wants the answer. So
    // the process ends here, unless the application still holds clipboard
    // data, which only the teardown hands over to the desktop's clipboard
    // keeper.
    const QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->ownsClipboard() && !clipboard->ownsSelection()) {
        std::fflush(nullptr);
        std::_Exit(rc);
    }
    return rc;
}
