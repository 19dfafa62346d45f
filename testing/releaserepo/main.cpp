// The virtual release repository as a program of its own, for end-to-end
// runs of the app: prints its address and the CA file, serves until killed.
//
//   kestrov-releaserepo [--port N] [--build BOARD,VERSION,FILE]...
//
// Without --build it serves two made-up builds; with it, the given files.
// Support files are always the default three.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "ReleaseRepository.h"

using releaserepo::Build;
using releaserepo::ReleaseRepository;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Virtual release repository on 127.0.0.1 (HTTPS)"));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port to listen on (default: any)."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption buildOption(QStringLiteral("build"),
                                         QStringLiteral("A build to list: board, version and local file."),
                                         QStringLiteral("BOARD,VERSION,FILE"));
    parser.addOption(portOption);
    parser.addOption(buildOption);
    parser.process(app);

    QList<Build> builds;
    for (const QString& spec : parser.values(buildOption)) {
        const QStringList parts = spec.split(QLatin1Char(','));
        QFile file(parts.value(2));
        if (parts.size() != 3 || !file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot use --build %s\n", qPrintable(spec));
            return 2;
        }
        const QString name = QFileInfo(file).fileName();
        builds.append(
            {parts[0], parts[1], QStringLiteral("/releases/%1/%2").arg(parts[1], name), file.readAll()});
    }

    ReleaseRepository repository;
    if (!repository.start(static_cast<quint16>(parser.value(portOption).toUInt()))) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%s\n", qPrintable(parser.value(portOption)));
        return 1;
    }
    repository.serveDefaultContent();
    if (!builds.isEmpty())
        repository.setBuilds(builds);

    std::printf("address: %s\n", qPrintable(repository.baseUrl()));
    std::printf("firmware index: %s\n", qPrintable(repository.firmwareIndexUrl()));
    std::printf("support-file index: %s\n", qPrintable(repository.supportIndexUrl()));
    std::printf("ca: %s\n", qPrintable(repository.caFile()));
    std::fflush(stdout);
    return app.exec();
}
