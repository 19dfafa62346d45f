// The log table: one line per datagram from the log listener, newest first.
#include <QTableWidgetItem>
#include <QTime>

#include "app/MainWindow.h"
#include "kestrovFlasher/net/LogListenerThread.h"


void MainWindow::on_logmessage_received(const QString& message, const QString& senderIp) {
    logTable->insertRow(0);
    logTable->setItem(0, 0, new QTableWidgetItem(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))));
    logTable->setItem(0, 1, new QTableWidgetItem(senderIp));
    logTable->setItem(0, 2, new QTableWidgetItem(message));
}
