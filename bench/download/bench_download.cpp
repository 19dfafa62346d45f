// Downloads a large firmware file from the in-process release repository
// into a fresh cache and reports the rate, the number of progress reports
// and how much the process's peak memory grew (the body is streamed, so it
// should stay far below the file's size); then times a cache hit. Not a
// test: it prints numbers. Run it inside scripts/netns.
//
//   bench_download [MiB]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#include "ReleaseRepository.h"
#include "kestrovFlasher/firmware/downloadcache.h"

namespace {

// Peak resident set size of this process in KiB (VmHWM), 0 when unknown.
long peakKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 64;
    const QByteArray image(mib * 1024 * 1024, '\x5a');

    releaserepo::ReleaseRepository repo;
    if (!repo.start()) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }
    repo.put(QStringLiteral("/fw.bin"), image);
    net::HttpSettings settings;
    settings.extraCaCertificates = repo.caCertificates();
    QTemporaryDir cache;
    const QString uri = repo.url(QStringLiteral("/fw.bin"));

    int reports = 0;
    const auto count = [&reports](const QString&, int) { ++reports; };
    const long peakBefore = peakKiB();
    QElapsedTimer timer;
    timer.start();
    const QString path = cache_download(cache.path(), settings, count, uri);
    const double seconds = timer.nsecsElapsed() / 1e9;
    const long peakAfter = peakKiB();

    timer.restart();
    const int hits = 1000;
    for (int i = 0; i < hits; ++i)
        cache_download(cache.path(), settings, count, uri);
    const double hitMicros = timer.nsecsElapsed() / 1e3 / hits;

    std::printf("download: %d MiB in %.3f s = %.1f MiB/s, %d reports, file %lld bytes\n", mib, seconds,
                mib / seconds, reports, static_cast<long long>(QFile(path).size()));
    std::printf(
        "peak memory growth during the download: %ld KiB (the file itself is %d KiB, held by the server)\n",
        peakAfter - peakBefore, mib * 1024);
    std::printf("cache hit: %.1f us each\n", hitMicros);
    return 0;
}
