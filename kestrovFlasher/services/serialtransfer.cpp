/*
 * Sends one file's content to the board over the serial line and waits for an answer after each
 * segment. The device overload of upload checks the name, opens the port and hands over to the
 * port overload, which runs one Transfer through handshake, header and segment loop. Transfer
 * writes to the port directly but takes its answers through its LineReader, whose buffer may
 * already hold bytes past the current line, so nothing else may read the port during a run.
 * Refusals and silence come back as false with a status text, while port errors pass through as
 * exceptions.
 */
#include "kestrovFlasher/services/serialtransfer.h"

#include <QLoggingCategory>
#include <algorithm>
#include <chrono>

#include "kestrovFlasher/base/logging.h"
#include "kestrovFlasher/base/windowtext.h"
#include "romlink/ports.h"

Q_LOGGING_CATEGORY(lcTransfer, "kestrovFlasher.services.serialtransfer")

namespace services {

namespace {

// Both confirmations are compared with the whole line after its CR and LF are cut, so extra text
// before or after them counts as no match.
const QString kDebugConfirmation = QStringLiteral("Debugmodus aktiviert");
const QString kTransferConfirmation = QStringLiteral("TRANSFER ACTIVE");

// Reads lines off the port: bytes up to a line feed or until the line
// time-out, decoded as UTF-8 (bytes that are not become U+FFFD), with every
// CR and LF at the end removed. Bytes after the line feed wait for the next line.
class LineReader {
public:
    explicit LineReader(romlink::SerialPort& port) : port_(port) {}

    QString readLine() {
        const double deadline = LINE_TIMEOUT;
        double waited = 0;
        int newline;
        while ((newline = buffer_.indexOf('\n')) < 0) {
            // Take everything waiting at once; otherwise wait for one byte.
            const std::size_t waiting = port_.inWaiting();
            if (waiting > 0) {
                buffer_.append(QByteArray::fromStdString(port_.read(waiting)));
                continue;
            }
            if (waited >= deadline)
                break;
            // A read gets only what is left of the line's time, so bytes that trickle in do not
            // restart it: after 0.4 s of waiting the next read may block for 0.6 s.
            port_.setReadTimeout(deadline - waited);
            const double before = now();
            const romlink::Bytes got = port_.read(1);
            if (got.empty())
                break; // the time-out has passed
            waited += now() - before;
            buffer_.append(QByteArray::fromStdString(got));
        }
        QByteArray line;
        if (newline >= 0) {
            line = buffer_.left(newline + 1);
            buffer_.remove(0, newline + 1);
        } else {
            // On a time-out the part received so far becomes the line. If nothing came the result
            // is empty, which a caller cannot tell from a blank line.
            line = buffer_;
            buffer_.clear();
        }
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        return QString::fromUtf8(line);
    }

private:
    // Seconds on a steady clock, only for the remaining line time.
    static double now() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    romlink::SerialPort& port_;
    // Filled only by readLine. A new Transfer starts with it empty, so run has only the port's own
    // input to discard.
    QByteArray buffer_;
};

class Transfer {
public:
    Transfer(romlink::SerialPort& port, const TransferOutput& output)
        : port_(port), reader_(port), out_(output) {}

    bool run(const QByteArray& content, const QString& filename) {
        port_.setReadTimeout(LINE_TIMEOUT);
        // What the board wrote before (its boot output, old log lines) is no
        // answer; a confirmation must not be looked for in it.
        port_.resetInputBuffer();
        write("xdebug");
        // The second read happens only when the first line did not match, so one other line may
        // come before the confirmation.
        if (handshakeLine() != kDebugConfirmation && handshakeLine() != kDebugConfirmation) {
            status(WindowText::tr("Aktivierung des Debugmodus fehlgeschlagen!"));
            return false;
        }
        write("_");
        if (handshakeLine() != kTransferConfirmation) {
            status(WindowText::tr("Aktivierung des Transfers fehlgeschlagen!"));
            return false;
        }

        // The header announces the Base64 length, not the file's: 900 bytes become 1200
        // characters, sent as 500, 500 and 200.
        const QByteArray base64 = content.toBase64();
        const QString header = QStringLiteral("PUT %1 %2\r\n").arg(base64.size()).arg(filename);
        write(header.toLatin1());
        console(header);
        console(QStringLiteral("Len %1").arg(base64.size()));

        int offset = 0;
        int refusals = 0; // of the segment at offset, in a row
        for (;;) {
            // Past the end mid() gives an empty segment: with 1200 characters, an acknowledged
            // third segment moves offset to 1500, nothing more is written and the loop just waits
            // for the next answer.
            const QByteArray segment = base64.mid(offset, SEGMENT_CHARS);
            console(QStringLiteral("%1 Sending: %2 => %3")
                        .arg(filename)
                        .arg(offset)
                        .arg(QString::fromLatin1(segment)));
            if (!segment.isEmpty())
                write(segment);
            port_.flush();

            switch (awaitAnswer()) {
            case Answer::Acknowledged:
                offset += SEGMENT_CHARS;
                refusals = 0;
                // Joined before it is shown: a file name and a number have no translation.
                status(QStringLiteral("%1 Sending: %2").arg(filename).arg(offset));
                break;
            case Answer::Refused:
                // Counted before the test, so the tenth refusal in a row ends the transfer and a
                // segment goes out ten times at most. An acknowledgement sets the count back to 0.
                if (++refusals >= MAX_SEGMENT_TRIES) {
                    status(WindowText::tr("The decoder refused the part at offset %1 of %2 %3 times in a "
                                          "row. Check the USB "
                                          "cable and try again.")
                               .arg(offset)
                               .arg(filename)
                               .arg(refusals));
                    return false;
                }
                status(WindowText::tr("Resending"));
                break;
            case Answer::Ended:
                status(WindowText::tr("Transfer fertig!"));
                write("x");
                // Gives the board one line time to answer the "x". The text is dropped, so silence
                // here still counts as success.
                reader_.readLine();
                return true;
            case Answer::Silent:
                status(WindowText::tr("ESP antwortet nicht"));
                return false;
            }
        }
    }

private:
    enum class Answer { Acknowledged, Refused, Ended, Silent };

    // Reads until a line decides the fate of the segment just sent. Empty lines add up over the
    // whole call, because other text in between does not reset the count.
    Answer awaitAnswer() {
        int empty = 0;
        for (;;) {
            const QString line = reader_.readLine();
            console(QStringLiteral("3: ") + line);
            if (line.isEmpty()) {
                if (++empty > MAX_EMPTY_LINES)
                    return Answer::Silent;
            } else if (line.startsWith(QLatin1String("SEGMENT OK "))) {
                return Answer::Acknowledged;
            } else if (line.startsWith(QLatin1String("SEGMENT FAIL "))) {
                return Answer::Refused;
            } else if (line.startsWith(QLatin1String("TRANSFER END"))) {
                return Answer::Ended;
            }
            // any other line is the decoder's own chatter
        }
    }

    QString handshakeLine() {
        const QString line = reader_.readLine();
        console(QStringLiteral("From ESP>") + line);
        return line;
    }

    void write(const QByteArray& bytes) { port_.write(bytes.toStdString()); }
    void status(const QString& text) {
        if (out_.status)
            out_.status(text);
    }
    void console(const QString& line) {
        if (out_.console)
            out_.console(line);
        else
            consoleLine(line);
    }

    romlink::SerialPort& port_;
    LineReader reader_;
    // Kept as a reference, like the port: the caller's output must live until run returns.
    const TransferOutput& out_;
};

} // namespace

std::optional<QString> unsendableName(const QString& filename) {
    if (filename.isEmpty())
        return WindowText::tr("The file has no name to store it under on the decoder.");
    for (const QChar c : filename) {
        // "é" (U+00E9) passes and "€" (U+20AC) does not. Characters outside the basic plane fail
        // too, as their surrogate units lie above 0xFF.
        if (c.unicode() > 0xFF)
            return WindowText::
                tr("The file name \"%1\" cannot be sent to the decoder: it may only hold Latin-1 characters "
                   "(no \"%2\"). Rename the file and try again.")
                    .arg(filename, QString(c));
        // A CR or LF inside the name would end the header line early.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return WindowText::
                tr("The file name \"%1\" cannot be sent to the decoder: it holds a control character. Rename "
                   "the file and try again.")
                    .arg(filename);
    }
    return std::nullopt;
}

romlink::SerialPortPtr openTransferPort(const QString& device) {
    romlink::SerialPortPtr port = romlink::openPort(device.toStdString(), LINE_TIMEOUT);
    port->setBaudRate(TRANSFER_BAUD);
    return port;
}

// Does not check the name itself: a caller that comes here directly must have passed it through
// unsendableName, since toLatin1 cannot keep characters outside Latin-1.
bool upload(romlink::SerialPort& port, const QByteArray& content, const QString& filename,
            const TransferOutput& output) {
    return Transfer(port, output).run(content, filename);
}

bool upload(const QString& device, const QByteArray& content, qint64 size, const QString& filename,
            const TransferOutput& output, const PortOpener& open) {
    if (const auto why = unsendableName(filename)) {
        if (output.status)
            output.status(*why);
        return false;
    }
    qCDebug(lcTransfer) << "Uploading" << filename << size << "bytes to" << device;
    // Held until the function is left, so a return and an exception both let go of the port.
    const romlink::SerialPortPtr port = open(device);
    return upload(*port, content, filename, output);
}

} // namespace services
