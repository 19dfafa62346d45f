#pragma once
// A virtual peer as its own program in the build's bin/, driven through its
// control lines on stdin: each line is answered by one line on stdout
// ("ok ..." or "error ..."). The first line it prints says it is ready.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <optional>
#include <stdexcept>

namespace testsupport {

class PeerProcess {
public:
    // Starts bin/<program> and returns its first line once it begins with readyPrefix.
    QString start(const QString& program, const QStringList& args, const QString& readyPrefix) {
        process_.start(QCoreApplication::applicationDirPath() + QLatin1Char('/') + program, args);
        if (!process_.waitForStarted(5000))
            throw std::runtime_error("cannot start " + program.toStdString());
        const QString line = readLine();
        if (!line.startsWith(readyPrefix))
            throw std::runtime_error(program.toStdString() + " said: " + line.toStdString() + " " +
                                     process_.readAllStandardError().toStdString());
        return line;
    }
    ~PeerProcess() {
        if (process_.state() == QProcess::Running) {
            process_.write("quit\n");
            if (!process_.waitForFinished(3000))
                process_.kill();
        }
    }

    // Sends one control line and returns its answer.
    QString control(const QString& line) {
        process_.write(line.toUtf8() + '\n');
        return readLine();
    }

    // A file the peer stored ("file OUTFILE NAME"), or nothing.
    std::optional<QByteArray> storedFile(const QString& name) {
        const QString file = dir_.filePath(QStringLiteral("stored.bin"));
        if (!control(QStringLiteral("file %1 %2").arg(file, name)).startsWith(QLatin1String("ok")))
            return std::nullopt;
        return contentOf(file);
    }

protected:
    QString scratchFile(const QString& name) const { return dir_.filePath(name); }
    static QByteArray contentOf(const QString& path) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

private:
    QString readLine() {
        QElapsedTimer timer;
        timer.start();
        while (!process_.canReadLine() && timer.elapsed() < 10000)
            process_.waitForReadyRead(100);
        return QString::fromUtf8(process_.readLine()).trimmed();
    }

    QProcess process_;
    QTemporaryDir dir_;
};

} // namespace testsupport
