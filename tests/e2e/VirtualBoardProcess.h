#pragma once
// The virtual board as its own program on a loopback TCP port, driven through
// its control lines, as the end-to-end tests use it.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <optional>
#include <stdexcept>

namespace testsupport {

class VirtualBoardProcess {
public:
    explicit VirtualBoardProcess(QStringList extraArgs = {})
        : VirtualBoardProcess(QStringList{"--tcp", "127.0.0.1:0", "--boot", "rom"}, extraArgs) {}
    // A board on a pty at a path of this process's own, running its firmware
    // (the monitor and the serial transfer open it as a serial port).
    static QStringList firmwareOnPty(const QString& path) { return {"--pty", path, "--boot", "firmware"}; }

    VirtualBoardProcess(QStringList linkArgs, QStringList extraArgs) {
        const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/virtual-board");
        process_.start(program, linkArgs + extraArgs);
        if (!process_.waitForStarted(5000))
            throw std::runtime_error("cannot start virtual-board");
        const QString line = readLine();
        if (!line.startsWith(QLatin1String("listening ")))
            throw std::runtime_error("virtual-board said: " + line.toStdString());
        url_ = line.section(QLatin1Char(' '), 1);
    }
    ~VirtualBoardProcess() {
        if (process_.state() == QProcess::Running) {
            process_.write("quit\n");
            if (!process_.waitForFinished(3000))
                process_.kill();
        }
    }

    // "socket://127.0.0.1:NNNN", or the pty's path
    QString url() const { return url_; }

    // Sends one control line and returns its answer ("ok ..." or "error ...").
    QString control(const QString& line) {
        process_.write(line.toUtf8() + '\n');
        return readLine();
    }
    QByteArray flash(quint32 offset, quint32 length) {
        const QString file = dir_.filePath(QStringLiteral("dump.bin"));
        const QString answer = control(QStringLiteral("dump %1 %2 %3").arg(file).arg(offset).arg(length));
        if (!answer.startsWith(QLatin1String("ok")))
            throw std::runtime_error("dump failed: " + answer.toStdString());
        QFile dump(file);
        dump.open(QIODevice::ReadOnly);
        return dump.readAll();
    }

    // A file the firmware's debug mode stored, or nothing.
    std::optional<QByteArray> storedFile(const QString& name) {
        const QString file = dir_.filePath(QStringLiteral("stored.bin"));
        if (!control(QStringLiteral("file %1 %2").arg(file, name)).startsWith(QLatin1String("ok")))
            return std::nullopt;
        QFile stored(file);
        stored.open(QIODevice::ReadOnly);
        return stored.readAll();
    }

private:
    // The board answers every control line with one line on stdout.
    QString readLine() {
        QElapsedTimer timer;
        timer.start();
        while (!process_.canReadLine() && timer.elapsed() < 10000)
            process_.waitForReadyRead(100);
        return QString::fromUtf8(process_.readLine()).trimmed();
    }

    QProcess process_;
    QTemporaryDir dir_;
    QString url_;
};

}  // namespace testsupport
