#pragma once
// The virtual board as its own program, on a loopback TCP port (in its ROM
// loader) or on a pty (running its firmware), driven through its control
// lines, as the end-to-end tests use it.
#include "PeerProcess.h"

namespace testsupport {

class VirtualBoardProcess : public PeerProcess {
public:
    explicit VirtualBoardProcess(QStringList extraArgs = {})
        : VirtualBoardProcess(QStringList{"--tcp", "127.0.0.1:0", "--boot", "rom"}, extraArgs) {}
    // A board on a pty at a path of this process's own, running its firmware
    // (the monitor and the serial transfer open it as a serial port).
    static QStringList firmwareOnPty(const QString& path) { return {"--pty", path, "--boot", "firmware"}; }

    VirtualBoardProcess(QStringList linkArgs, QStringList extraArgs) {
        url_ = start(QStringLiteral("virtual-board"), linkArgs + extraArgs + stubCoreArgs(),
                     QStringLiteral("listening "))
                   .section(QLatin1Char(' '), 1);
    }

    // KESTROV_TEST_BOARD_STUB_CORE=host: the boards run our stub's host-built
    // core instead of its machine code. The thread-checker stage uses it: there
    // the board's instruction-set core, instrumented too, ran so slowly after a
    // few roads that the stub's greeting missed the link's time-out, and that
    // stage is about the window's threads, not the stub.
    static QStringList stubCoreArgs() {
        const QString core = qEnvironmentVariable("KESTROV_TEST_BOARD_STUB_CORE");
        return core.isEmpty() ? QStringList() : QStringList{QStringLiteral("--stub-core"), core};
    }

    // "socket://127.0.0.1:NNNN", or the pty's path
    QString url() const { return url_; }

    QByteArray flash(quint32 offset, quint32 length) {
        const QString file = scratchFile(QStringLiteral("dump.bin"));
        const QString answer = control(QStringLiteral("dump %1 %2 %3").arg(file).arg(offset).arg(length));
        if (!answer.startsWith(QLatin1String("ok")))
            throw std::runtime_error("dump failed: " + answer.toStdString());
        return contentOf(file);
    }

private:
    QString url_;
};

} // namespace testsupport
