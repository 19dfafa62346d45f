// A decoder on the network, as far as the flasher sees it: it announces
// itself by mDNS, serves its web interface (upload, settings, start page) on
// the announced addresses, and once its logging is switched to broadcast it
// sends log lines over UDP. Loopback only.
//
//   virtual-decoder --name qd-dcc-4711 --version 1.4.2 [--log-every-ms 500]
//
// Prints "announced <name>" once it serves. Control lines on stdin, each
// answered by one line ("ok ..." or "error <reason>"):
//   files                      ok NAME:SIZE ... (blank in a name as %20)
//   file OUTFILE NAME          writes the stored file's bytes to OUTFILE
//   parts NAME                 ok the headers of the part that stored NAME, " | " between
//   requests                   ok METHOD TARGET STATUS, "; " between
//   logging                    ok on|off
//   log-port N                 send log lines to UDP port N from now on
//   log TEXT                   send one log line now
//   fault error-status CODE [TEXT] | fault drop | fault silent | fault clear
//   quit
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#include "HttpServer.h"
#include "LogSender.h"
#include "MdnsResponder.h"

namespace {
// Carries a signal from the handler, which writes to end 1, into the event loop, where a notifier
// reads end 0. Both ends stay -1 until main creates the pair, so the handler must not be installed
// before that.
int signalPipe[2] = {-1, -1};
// Runs in signal context, where only async-signal-safe calls such as write() are allowed. The Qt
// work, goodbyes and quitting, is therefore left to the notifier in main.
void onSignal(int) {
    const char c = 1;
    (void)::write(signalPipe[1], &c, 1);
}
} // namespace

// Sets up in an order that matters: HTTP listens first, then the service is announced, then
// timers, stdin and signals are hooked to the event loop. Everything after that runs on this one
// thread, so the lambdas share the local variables without locks. Exit code 1 means a port could
// not be opened, 2 a refused service, 3 no signal socket pair.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Virtual decoder on the network (loopback only)"));
    parser.addHelpOption();
    const QCommandLineOption name({QStringLiteral("name")}, QStringLiteral("Service instance name."),
                                  QStringLiteral("name"), QStringLiteral("qd-dcc-4711"));
    const QCommandLineOption version({QStringLiteral("version")},
                                     QStringLiteral("TXT \"Version\"; empty for none."),
                                     QStringLiteral("version"), QStringLiteral("1.4.2"));
    const QCommandLineOption txt({QStringLiteral("txt")}, QStringLiteral("Extra TXT string (repeatable)."),
                                 QStringLiteral("key=value"));
    const QCommandLineOption ipv4({QStringLiteral("ipv4")},
                                  QStringLiteral("IPv4 address (loopback); empty for none."),
                                  QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption ipv6({QStringLiteral("ipv6")},
                                  QStringLiteral("IPv6 address (loopback); empty for none."),
                                  QStringLiteral("address"), QStringLiteral("::1"));
    const QCommandLineOption httpPort({QStringLiteral("http-port")},
                                      QStringLiteral("Port in the SRV record."), QStringLiteral("port"),
                                      QStringLiteral("80"));
    const QCommandLineOption reannounce({QStringLiteral("reannounce-ms")},
                                        QStringLiteral("Renew the announcement this often (0: never)."),
                                        QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption logPort({QStringLiteral("log-port")},
                                     QStringLiteral("UDP port of the log lines."), QStringLiteral("port"),
                                     QStringLiteral("5514"));
    const QCommandLineOption logEvery({QStringLiteral("log-every-ms")},
                                      QStringLiteral("Send a log line this often while logging is on."),
                                      QStringLiteral("ms"), QStringLiteral("500"));
    const QCommandLineOption loggingOn({QStringLiteral("logging-on")},
                                       QStringLiteral("Start with logging switched to broadcast."));
    const QCommandLineOption noHttp({QStringLiteral("no-http")},
                                    QStringLiteral("Announce only; serve no HTTP."));
    parser.addOptions(
        {name, version, txt, ipv4, ipv6, httpPort, reannounce, logPort, logEvery, loggingOn, noHttp});
    // Ends the process itself on --help or an unknown option, so the code below sees only
    // well-formed options.
    parser.process(app);

    virtualdecoder::MdnsService service;
    service.instance = parser.value(name);
    service.port = static_cast<quint16>(parser.value(httpPort).toUInt());
    if (!parser.value(version).isEmpty())
        service.txt << "Version=" + parser.value(version).toUtf8();
    for (const QString& extra : parser.values(txt))
        service.txt << extra.toUtf8();
    // An empty value leaves that address family out of both the announcement and the HTTP
    // listeners.
    for (const QString& address : {parser.value(ipv4), parser.value(ipv6)})
        if (!address.isEmpty())
            service.addresses << QHostAddress(address);

    virtualdecoder::DecoderHttpServer http(service.instance);
    if (!parser.isSet(noHttp)) {
        for (const QHostAddress& address : service.addresses) {
            QString why;
            if (!http.listen(address, service.port, &why)) {
                std::fprintf(stderr, "cannot serve HTTP on %s port %u: %s\n", qPrintable(address.toString()),
                             service.port, qPrintable(why));
                return 1;
            }
        }
    }

    virtualdecoder::MdnsResponder responder;
    QString error;
    if (!responder.open(&error)) {
        std::fprintf(stderr, "cannot open the mDNS port: %s\n", qPrintable(error));
        return 1;
    }
    // addService() throws before it stores or sends anything if an address is not of the loopback
    // interface.
    try {
        responder.addService(service);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    std::printf("announced %s\n", qPrintable(service.fullName()));
    // Stdout is usually block-buffered when it goes to a pipe; without the flush a controlling
    // process could wait for this line in vain.
    std::fflush(stdout);

    QTimer renew;
    // Looks the service up by name at each tick, so a tick after the goodbye finds nothing and
    // sends nothing.
    QObject::connect(&renew, &QTimer::timeout, [&] { responder.announce(service.instance); });
    if (const int ms = parser.value(reannounce).toInt(); ms > 0)
        renew.start(ms);

    virtualdecoder::LogSender sender(static_cast<quint16>(parser.value(logPort).toUInt()));
    int counter = 0;
    QTimer logTimer;
    QObject::connect(&logTimer, &QTimer::timeout, [&] {
        sender.send(QStringLiteral("%1: log line %2").arg(service.instance).arg(++counter).toUtf8());
    });
    // A zero interval would make the timer fire on every pass of the event loop; zero, negative or
    // non-numeric values become 1 ms.
    const int logMs = std::max(1, parser.value(logEvery).toInt());
    const auto switchLogging = [&](bool on) {
        if (on)
            logTimer.start(logMs);
        else
            logTimer.stop();
    };
    QObject::connect(&http, &virtualdecoder::DecoderHttpServer::loggingSwitched, switchLogging);
    if (parser.isSet(loggingOn))
        switchLogging(true);

    // Control lines on stdin.
    QByteArray control;
    QSocketNotifier stdinNotifier(STDIN_FILENO, QSocketNotifier::Read);
    // Each control line gets its answer flushed at once, since the controller may wait for it
    // before sending the next.
    const auto answer = [](const QByteArray& line) {
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    // The percent sign must be replaced first: "a b%" becomes "a%20b%25". In the other order the
    // blank's own "%20" would be escaped again, to "a%2520b".
    const auto escaped = [](const QString& name) {
        return name.toUtf8().replace('%', "%25").replace(' ', "%20");
    };
    const auto handleControl = [&](const QByteArray& line) {
        // Words are split at single blanks, while `rest` keeps the text after the command with its
        // inner blanks: "log two  words" gives the rest "two  words".
        const QList<QByteArray> words = line.trimmed().split(' ');
        const QByteArray command = words.value(0);
        const QByteArray rest = line.trimmed().mid(command.size()).trimmed();
        if (command.isEmpty())
            return;
        if (command == "quit") {
            answer("ok");
            // The goodbyes are sent here, before quit() ends the event loop.
            responder.goodbyeAll();
            app.quit();
        } else if (command == "files") {
            QByteArray out = "ok";
            for (auto it = http.files().begin(); it != http.files().end(); ++it)
                out += ' ' + escaped(it.key()) + ':' + QByteArray::number(it.value().size());
            answer(out);
        } else if (command == "file" && words.size() >= 3) {
            // OUTFILE is a single word, but NAME may contain blanks and is taken literally, not in
            // the %20 form. For "file /tmp/o a b.bin", cutting the 6 bytes of "/tmp/o" from the
            // rest and trimming leaves "a b.bin".
            const QByteArray outFile = words[1];
            const QString fileName = QString::fromUtf8(rest.mid(outFile.size()).trimmed());
            if (!http.files().contains(fileName))
                return answer("error no stored file " + fileName.toUtf8());
            QFile out(QString::fromUtf8(outFile));
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                out.write(http.files().value(fileName)) < 0)
                return answer("error cannot write " + outFile);
            // Closing flushes the buffered bytes, so the controller can read the file as soon as
            // it sees "ok".
            out.close();
            answer("ok");
        } else if (command == "parts") {
            // Searches from the newest request back and passes over refused ones, so for a name
            // uploaded twice the headers of the latest accepted upload are reported.
            for (int i = http.requests().size() - 1; i >= 0; --i)
                for (const virtualdecoder::FilePart& part : http.requests()[i].parts)
                    if (part.fileName == rest && http.requests()[i].refusal.isEmpty()) {
                        QByteArrayList headers;
                        for (const auto& h : part.headers)
                            headers << h.first + ": " + h.second;
                        return answer("ok " + headers.join(" | "));
                    }
            answer("error no part stored " + rest);
        } else if (command == "requests") {
            QByteArrayList out;
            for (const virtualdecoder::Request& r : http.requests())
                out << r.method + ' ' + r.target + ' ' + QByteArray::number(r.status);
            answer("ok " + out.join("; "));
        } else if (command == "logging") {
            answer(http.loggingEnabled() ? "ok on" : "ok off");
        } else if (command == "log-port") {
            bool ok = false;
            // toUInt() clears `ok` for text that is not a number; the range check keeps the cast
            // to 16 bits below from changing the value.
            const uint port = rest.toUInt(&ok);
            if (!ok || port == 0 || port > 65535)
                return answer("error log-port N");
            sender.setPort(static_cast<quint16>(port));
            answer("ok");
        } else if (command == "log") {
            sender.send(rest);
            answer("ok");
        } else if (command == "fault") {
            // Works on a copy that is handed back only at the end, so a malformed command leaves
            // the active faults as they were. Faults add up: "drop" followed by "silent" sets
            // both, and only "clear" resets them.
            virtualdecoder::HttpFaults faults = http.faults();
            const QByteArray kind = words.value(1);
            if (kind == "error-status") {
                bool ok = false;
                faults.errorStatus = words.value(2).toInt(&ok);
                if (!ok || faults.errorStatus < 100 || faults.errorStatus > 599)
                    return answer("error fault error-status CODE [TEXT]");
                // Cuts the kind, then the code, from the rest: "error-status 503 Try later"
                // becomes "503 Try later", then "Try later". Without a text the result is empty.
                faults.errorText = rest.mid(kind.size()).trimmed().mid(words.value(2).size()).trimmed();
            } else if (kind == "drop") {
                faults.dropConnection = true;
            } else if (kind == "silent") {
                faults.silent = true;
            } else if (kind == "clear") {
                faults = virtualdecoder::HttpFaults();
            } else {
                return answer("error fault error-status CODE [TEXT] | drop | silent | clear");
            }
            http.setFaults(faults);
            answer("ok");
        } else {
            answer("error unknown command " + command);
        }
    };
    QObject::connect(&stdinNotifier, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            // A descriptor at end of file stays readable, so an enabled notifier would fire
            // without pause.
            stdinNotifier.setEnabled(false); // no controller: serve on until a signal
            return;
        }
        control.append(buffer, static_cast<int>(n));
        // A read may end in the middle of a line or bring several. After "log" and then
        // "ging\nfiles\n", the loop runs "logging" and "files"; an unfinished tail stays in
        // `control` for the next read. Lines behind a "quit" in the same read are still handled,
        // as quit() only asks the event loop to end.
        for (int nl; (nl = control.indexOf('\n')) >= 0;) {
            const QByteArray line = control.left(nl);
            control.remove(0, nl + 1);
            handleControl(line);
        }
    });

    // Say goodbye on SIGINT and SIGTERM.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return 3;
    // Back in the event loop, sending datagrams and quitting are allowed again. The byte is not
    // read, because its arrival alone starts the shutdown, and a second pass would find no
    // services left to say goodbye for.
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        responder.goodbyeAll();
        app.quit();
    });
    // Installed last, when the socket pair and its notifier are ready to take the handler's byte.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    return app.exec();
}
