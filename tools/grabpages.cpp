// Grabs each page of the main window to PNG files in the given folder, for
// looking at the window without a display: grabpages <folder> [de]
// The window is built with a loopback-only environment: run it under
// scripts/netns, as it starts discovery and the index fetch.
#include <QApplication>
#include <QDir>
#include <QTimer>

#include "app/MainWindow.h"
#include "kestrovFlasher/base/logging.h"
#include "support/TestEnvironment.h"

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    installLogHandler();
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);

    Environment env = testsupport::testEnvironment();
    MainWindow window(&app, env);
    if (argc > 2 && QString::fromLocal8Bit(argv[2]) == QLatin1String("de"))
        window.i18n_init(QLocale(QLocale::German, QLocale::Germany));
    window.show();
    // A few lines in the log table, so its page shows how rows look.
    for (const char* line :
         {"boot: decoder ready", "wifi: connected to Anlage-Nord, IP 192.168.4.23",
          "dcc: loco 3 speed 12 forward, F0 on, F1 off, turnout 12 thrown after a long wait"})
        window.on_logmessage_received(QString::fromUtf8(line), QStringLiteral("192.168.4.23"));

    QTimer::singleShot(1500, [&] {
        for (int i = 0; i < window.tabWidget->count(); ++i) {
            window.tabWidget->setCurrentIndex(i);
            QApplication::processEvents();
            const QString name = window.tabWidget->widget(i)->objectName();
            window.grab().save(QStringLiteral("%1/%2-%3.png").arg(folder).arg(i).arg(name));
        }
        app.quit();
    });
    return app.exec();
}
