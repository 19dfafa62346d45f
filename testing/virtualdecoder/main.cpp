// A decoder on the network, as far as the flasher sees it: it announces
// itself by mDNS and sends log lines over UDP. Loopback only.
//
//   virtual-decoder --name qd-dcc-4711 --version 1.4.2 [--log-every-ms 1000]
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#include "LogSender.h"
#include "MdnsResponder.h"

namespace {
int signalPipe[2] = {-1, -1};
void onSignal(int) {
    const char c = 1;
    (void)::write(signalPipe[1], &c, 1);
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Virtual decoder on the network (loopback only)"));
    parser.addHelpOption();
    const QCommandLineOption name({QStringLiteral("name")}, QStringLiteral("Service instance name."),
                                  QStringLiteral("name"), QStringLiteral("qd-dcc-4711"));
    const QCommandLineOption version({QStringLiteral("version")}, QStringLiteral("TXT \"Version\"; empty for none."),
                                     QStringLiteral("version"), QStringLiteral("1.4.2"));
    const QCommandLineOption txt({QStringLiteral("txt")}, QStringLiteral("Extra TXT string (repeatable)."),
                                 QStringLiteral("key=value"));
    const QCommandLineOption ipv4({QStringLiteral("ipv4")}, QStringLiteral("IPv4 address (loopback); empty for none."),
                                  QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption ipv6({QStringLiteral("ipv6")}, QStringLiteral("IPv6 address (loopback); empty for none."),
                                  QStringLiteral("address"), QStringLiteral("::1"));
    const QCommandLineOption httpPort({QStringLiteral("http-port")}, QStringLiteral("Port in the SRV record."),
                                      QStringLiteral("port"), QStringLiteral("80"));
    const QCommandLineOption reannounce({QStringLiteral("reannounce-ms")},
                                        QStringLiteral("Renew the announcement this often (0: never)."),
                                        QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption logPort({QStringLiteral("log-port")}, QStringLiteral("UDP port of the log lines."),
                                     QStringLiteral("port"), QStringLiteral("5514"));
    const QCommandLineOption logEvery({QStringLiteral("log-every-ms")},
                                      QStringLiteral("Send a log line this often (0: never)."), QStringLiteral("ms"),
                                      QStringLiteral("0"));
    parser.addOptions({name, version, txt, ipv4, ipv6, httpPort, reannounce, logPort, logEvery});
    parser.process(app);

    virtualdecoder::MdnsService service;
    service.instance = parser.value(name);
    service.port = static_cast<quint16>(parser.value(httpPort).toUInt());
    if (!parser.value(version).isEmpty())
        service.txt << "Version=" + parser.value(version).toUtf8();
    for (const QString& extra : parser.values(txt))
        service.txt << extra.toUtf8();
    for (const QString& address : {parser.value(ipv4), parser.value(ipv6)})
        if (!address.isEmpty())
            service.addresses << QHostAddress(address);

    virtualdecoder::MdnsResponder responder;
    QString error;
    if (!responder.open(&error)) {
        std::fprintf(stderr, "cannot open the mDNS port: %s\n", qPrintable(error));
        return 1;
    }
    try {
        responder.addService(service);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    std::printf("announced %s\n", qPrintable(service.fullName()));
    std::fflush(stdout);

    QTimer renew;
    QObject::connect(&renew, &QTimer::timeout, [&] { responder.announce(service.instance); });
    if (const int ms = parser.value(reannounce).toInt(); ms > 0)
        renew.start(ms);

    virtualdecoder::LogSender sender(static_cast<quint16>(parser.value(logPort).toUInt()));
    int counter = 0;
    QTimer logTimer;
    QObject::connect(&logTimer, &QTimer::timeout,
                     [&] { sender.send(QStringLiteral("%1: log line %2").arg(service.instance).arg(++counter).toUtf8()); });
    if (const int ms = parser.value(logEvery).toInt(); ms > 0)
        logTimer.start(ms);

    // Say goodbye on SIGINT and SIGTERM.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return 3;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        responder.goodbyeAll();
        app.quit();
    });
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    return app.exec();
}
