// The serial debug-mode file transfer: the bytes on the wire, the status and
// console lines, the handshake and segment rules, against a scripted decoder
// and against the virtual board's firmware.
#include <gtest/gtest.h>

#include <QStringList>

#include "DialoguePort.h"
#include "VirtualChip.h"
#include "kestrovFlasher/services/serialtransfer.h"
#include "romlink/Clock.h"
#include "support/QtPrinters.h"

using namespace servicestest;
using services::TransferOutput;

namespace {

// Runs services::upload against a scripted port and a simulated board, and checks the bytes
// written, the status and console texts and the stored files. An upload writes "xdebug", "_", a
// PUT header with the base64 length, then segments of up to 500 characters, and "x" once TRANSFER
// END has been read. A ScriptedDecoder or an onWrite callback answers these writes, while Recorder
// collects the texts. Failed uploads return false, leave the reason as the last status line and
// send no "x".
struct Recorder {
    QStringList status;
    QStringList console;
    // Both callbacks capture this, so the Recorder has to stay alive and in place while the upload
    // uses them.
    TransferOutput output() {
        return {[this](const QString& t) { status << t; }, [this](const QString& l) { console << l; }};
    }
};

// Gives the same bytes on every run: 11, 48, 85 and so on. As 37 is odd, all 256 values occur
// before the pattern repeats, zero and the high ones included. A full segment carries 375 bytes,
// no multiple of 256, so neighbouring segments differ and a mix-up would show.
QByteArray bytesOf(int size) {
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    return data;
}

} // namespace

TEST(SerialTransfer, ThousandBytesGoAsThreeSegmentsThenWaitForTheEnd) {
    DialoguePort port;
    ScriptedDecoder decoder(port);
    Recorder rec;
    const QByteArray content = bytesOf(1000);
    const QByteArray base64 = content.toBase64();
    // 1000 bytes make 334 groups of three, the last one padded, and 334 * 4 = 1336. The PUT header
    // announces this encoded length, not the file's size.
    ASSERT_EQ(base64.size(), 1336);

    ASSERT_TRUE(services::upload(port, content, QStringLiteral("css.css"), rec.output()));

    const std::vector<Bytes> expected = {"xdebug",
                                         "_",
                                         "PUT 1336 css.css\r\n",
                                         base64.mid(0, 500).toStdString(),
                                         base64.mid(500, 500).toStdString(),
                                         base64.mid(1000).toStdString(),
                                         "x"};
    EXPECT_EQ(port.writes, expected);
    EXPECT_EQ(port.writes[5].size(), 336u);
    // The status shows the offset after an acknowledgement, which moves in steps of 500. The last
    // segment has only 336 characters, yet 1500 is reported.
    EXPECT_EQ(rec.status, QStringList({"css.css Sending: 500", "css.css Sending: 1000",
                                       "css.css Sending: 1500", "Transfer fertig!"}));
    // Console: the handshake lines, the header, the length, then per exchange
    // the segment line and every line read; the fourth exchange sends nothing.
    ASSERT_EQ(rec.console.size(), 12);
    EXPECT_EQ(rec.console[0], "From ESP>Debugmodus aktiviert");
    EXPECT_EQ(rec.console[1], "From ESP>TRANSFER ACTIVE");
    EXPECT_EQ(rec.console[2], "PUT 1336 css.css\r\n");
    EXPECT_EQ(rec.console[3], "Len 1336");
    EXPECT_EQ(rec.console[4], "css.css Sending: 0 => " + QString::fromLatin1(base64.mid(0, 500)));
    EXPECT_EQ(rec.console[5], "3: SEGMENT OK 500");
    EXPECT_EQ(rec.console[8], "css.css Sending: 1000 => " + QString::fromLatin1(base64.mid(1000)));
    // Offset 1500 lies past the 1336 characters, so the slice is empty. The exchange still has to
    // run, because it reads the closing TRANSFER END. With four opening lines and two per exchange
    // it starts at index 4 + 3 * 2 = 10.
    EXPECT_EQ(rec.console[10], "css.css Sending: 1500 => ");
    EXPECT_EQ(rec.console[11], "3: TRANSFER END");
    // Each segment waits until it has left the port, the empty one too.
    EXPECT_EQ(port.flushes, 4);
    EXPECT_EQ(port.readTimeouts.front(), 1.0);
}

TEST(SerialTransfer, AnEmptyFileSendsLengthZeroAndNothingElse) {
    DialoguePort port;
    ScriptedDecoder decoder(port);
    Recorder rec;
    ASSERT_TRUE(services::upload(port, QByteArray(), QStringLiteral("leer.txt"), rec.output()));
    EXPECT_EQ(port.writes, (std::vector<Bytes>{"xdebug", "_", "PUT 0 leer.txt\r\n", "x"}));
    // Even without data one exchange runs, to read TRANSFER END. Nothing is acknowledged in it, so
    // no "Sending: 500" reaches the status.
    EXPECT_TRUE(rec.console.contains("leer.txt Sending: 0 => "));
    EXPECT_EQ(rec.status, QStringList({"Transfer fertig!"}));
}

TEST(SerialTransfer, TheHeaderIsLatin1AndNamesThatCannotBeSentAreRefusedBeforeThePortOpens) {
    DialoguePort port;
    ScriptedDecoder decoder(port);
    Recorder rec;
    ASSERT_TRUE(services::upload(port, QByteArray("a"), QStringLiteral("straße.css"), rec.output()));
    // "ß" goes out as the single byte DF. The literal is split after it, as the following "e"
    // would otherwise be read as another hex digit. One byte of content encodes to four
    // characters, hence PUT 4.
    EXPECT_EQ(decoder.header, Bytes("PUT 4 stra\xDF"
                                    "e.css\r\n"));

    // Cyrillic letters have no Latin-1 form, a line break would end the header early, and an empty
    // name leaves nothing to store under.
    for (const QString& name : {QStringLiteral("файл.css"), QStringLiteral("a\r\nPUT 4 b"), QString()}) {
        Recorder refused;
        bool opened = false;
        const bool ok = services::upload(QStringLiteral("/dev/ttyUSB9"), "abc", 3, name, refused.output(),
                                         [&](const QString&) -> romlink::SerialPortPtr {
                                             // The opener only records that it was called; the
                                             // flag staying false proves that the name is checked
                                             // first.
                                             opened = true;
                                             return nullptr;
                                         });
        EXPECT_FALSE(ok) << name.toStdString();
        EXPECT_FALSE(opened) << name.toStdString();
        ASSERT_EQ(refused.status.size(), 1);
        EXPECT_TRUE(refused.status[0].contains("cannot be sent") || refused.status[0].contains("no name"))
            << refused.status[0].toStdString();
    }
}

// The confirmation has to match a whole line, so a trailing "!" is refused, and at most two lines
// are looked at. In the third case it does arrive, but one line too late.
TEST(SerialTransfer, TheDebugConfirmationMayComeAsSecondLineButNotAsThird) {
    struct Case {
        std::vector<std::string> lines;
        bool accepted;
    } cases[] = {
        {{"Debugmodus aktiviert"}, true},
        {{"[wifi] connected", "Debugmodus aktiviert"}, true},
        {{"[wifi] connected", "[mqtt] up", "Debugmodus aktiviert"}, false},
        {{"Debugmodus aktiviert!"}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        DialoguePort port;
        // Answers are queued from inside the upload's own write, so they are there when it reads
        // next. The file is empty, which is why the header itself is answered with TRANSFER END.
        port.onWrite = [&](const Bytes& w) {
            if (w == "xdebug")
                for (const auto& l : c.lines)
                    port.say(l);
            if (w == "_")
                port.say("TRANSFER ACTIVE");
            if (w.rfind("PUT ", 0) == 0)
                port.say("TRANSFER END");
        };
        Recorder rec;
        const bool ok = services::upload(port, QByteArray(), QStringLiteral("f"), rec.output());
        EXPECT_EQ(ok, c.accepted) << c.lines.size();
        if (!c.accepted) {
            EXPECT_EQ(rec.status, QStringList({"Aktivierung des Debugmodus fehlgeschlagen!"}));
            EXPECT_EQ(port.writes, std::vector<Bytes>{"xdebug"}) << "nothing after a refused handshake, no x";
        }
    }
}

TEST(SerialTransfer, TheTransferConfirmationMustBeTheNextLine) {
    DialoguePort port;
    port.onWrite = [&](const Bytes& w) {
        if (w == "xdebug")
            port.say("Debugmodus aktiviert");
        if (w == "_") {
            // One log line is enough to fail here, unlike in the debug step, which tolerates one
            // line before its confirmation.
            port.say("[log] busy");
            port.say("TRANSFER ACTIVE");
        }
    };
    Recorder rec;
    EXPECT_FALSE(services::upload(port, QByteArray("abc"), QStringLiteral("f"), rec.output()));
    EXPECT_EQ(rec.status, QStringList({"Aktivierung des Transfers fehlgeschlagen!"}));
    // The upload stops before the PUT header and sends no closing "x".
    EXPECT_EQ(port.writes, (std::vector<Bytes>{"xdebug", "_"}));
}

TEST(SerialTransfer, OnlyTheAnswersWithTheirBlankDecideAnExchange) {
    DialoguePort port;
    ScriptedDecoder decoder(port);
    // First segment: chatter, "SEGMENT OK" without the blank, then the real one.
    decoder.scriptedAnswers = {{"SEGMENT OK", "[log] heap 21000", "SEGMENT FAILED", "SEGMENT OK 500"}};
    Recorder rec;
    ASSERT_TRUE(services::upload(port, bytesOf(600), QStringLiteral("a.js"), rec.output()));
    // No resend: the one acknowledgement moved the offset on.
    EXPECT_EQ(port.writes.size(), 6u);
    // 600 bytes encode to 800 characters, so there are two segments of 500 and 300. Had "SEGMENT
    // FAILED" counted as a refusal, "Resending" would stand in this list.
    EXPECT_EQ(rec.status, QStringList({"a.js Sending: 500", "a.js Sending: 1000", "Transfer fertig!"}));
    EXPECT_TRUE(rec.console.contains("3: SEGMENT OK"));
}

TEST(SerialTransfer, ARefusedSegmentIsSentAgainButNotForEver) {
    {
        DialoguePort port;
        ScriptedDecoder decoder(port);
        // An inner list answers one exchange. After the two refusals the decoder goes back to
        // acknowledging, so the only segment, 400 characters long, is written three times.
        decoder.scriptedAnswers = {{"SEGMENT FAIL 0"}, {"SEGMENT FAIL 0"}};
        Recorder rec;
        ASSERT_TRUE(services::upload(port, bytesOf(300), QStringLiteral("b"), rec.output()));
        const Bytes segment = bytesOf(300).toBase64().toStdString();
        EXPECT_EQ(port.writes,
                  (std::vector<Bytes>{"xdebug", "_", "PUT 400 b\r\n", segment, segment, segment, "x"}));
        EXPECT_EQ(rec.status, QStringList({"Resending", "Resending", "b Sending: 500", "Transfer fertig!"}));
    }
    {
        DialoguePort port;
        ScriptedDecoder decoder(port);
        // More refusals than the upload has tries, so it is the upload's own limit that ends the
        // loop and not the end of the script.
        decoder.scriptedAnswers.assign(50, {"SEGMENT FAIL 0"});
        Recorder rec;
        EXPECT_FALSE(services::upload(port, bytesOf(300), QStringLiteral("b"), rec.output()));
        EXPECT_EQ(port.writes.size(), 3u + 10u) << "ten tries of the segment, then the end";
        // The tenth refusal is followed by the final message instead of another "Resending".
        EXPECT_EQ(rec.status.count("Resending"), 9);
        EXPECT_TRUE(rec.status.last().contains("10 times")) << rec.status.last().toStdString();
        EXPECT_NE(port.writes.back(), "x");
    }
}

TEST(SerialTransfer, TransferEndWhileASegmentWaitsEndsAtOnce) {
    DialoguePort port;
    ScriptedDecoder decoder(port);
    // 2000 bytes would need six segments (2668 characters). The end arrives in answer to the
    // first, so the writes are two for the handshake, the header, one segment and "x". That
    // segment was not acknowledged, so no progress is reported for it.
    decoder.scriptedAnswers = {{"TRANSFER END"}};
    Recorder rec;
    ASSERT_TRUE(services::upload(port, bytesOf(2000), QStringLiteral("c"), rec.output()));
    EXPECT_EQ(port.writes.size(), 5u);
    EXPECT_EQ(port.writes.back(), "x");
    EXPECT_EQ(rec.status, QStringList({"Transfer fertig!"}));
}

TEST(SerialTransfer, SixEmptyLinesInOneExchangeMeanTheDecoderIsGone) {
    // Five empty lines (time-outs and blank lines) are still waited through.
    for (const int empties : {5, 6}) {
        DialoguePort port;
        ScriptedDecoder decoder(port);
        // For six, two blank lines are scripted and four time-outs follow, which shows that both
        // kinds go into one count. For five, all are blank lines and the acknowledgement comes as
        // the sixth line.
        std::vector<std::string> answer(static_cast<std::size_t>(empties > 5 ? 2 : empties), "");
        if (empties == 5)
            answer.push_back("SEGMENT OK 4");
        decoder.scriptedAnswers = {answer};
        // After the scripted lines nothing more comes (time-outs).
        Recorder rec;
        const bool ok = services::upload(port, QByteArray("abc"), QStringLiteral("d"), rec.output());
        if (empties == 5) {
            // The acknowledgement after five empty lines counts; then TRANSFER END never comes.
            EXPECT_FALSE(ok);
            // The four characters are acknowledged in the first exchange; the second, at offset
            // 500, meets only time-outs.
            EXPECT_EQ(rec.status, QStringList({"d Sending: 500", "ESP antwortet nicht"}));
            EXPECT_EQ(rec.console.count("3: "), 5 + 6) << "the count starts afresh in every exchange";
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(rec.status, QStringList({"ESP antwortet nicht"}));
            EXPECT_EQ(rec.console.count("3: "), 6);
            EXPECT_EQ(port.timeouts, 4);
        }
        EXPECT_NE(port.writes.back(), "x");
    }
}

TEST(SerialTransfer, BytesThatAreNotUtf8DoNotStopTheTransfer) {
    DialoguePort port;
    ScriptedDecoder decoder(port);
    decoder.chatter = {"\xFF\xFE garbage \xC3"};
    Recorder rec;
    EXPECT_TRUE(services::upload(port, QByteArray("hello"), QStringLiteral("e"), rec.output()));
    // FF, FE and the cut-off C3 turn into one replacement character each, and the line is logged
    // like other chatter.
    EXPECT_TRUE(rec.console.contains(QStringLiteral("3: \uFFFD\uFFFD garbage \uFFFD")));
}

// ---- against the virtual board's firmware ---------------------------------

namespace {

// The order of the members matters: the chip is built with the clock, and the port comes from the
// chip.
struct Board {
    std::shared_ptr<romlink::ManualClock> clock = std::make_shared<romlink::ManualClock>();
    vchip::VirtualChip chip{vchip::Config(), clock};
    std::shared_ptr<romlink::SerialPort> port = chip.hostPort();

    Board() {
        // The boot lines are out before the transfer starts.
        port->setReadTimeout(0.5);
        // Takes the boot output off the line, so that a later read doesn't meet it.
        port->read(4096);
        port->setReadTimeout(1.0);
    }
};

} // namespace

TEST(SerialTransferOnTheBoard, FilesAreStoredByteForByteUnderTheirNames) {
    Board board;
    Recorder rec;
    // 5000 bytes become 6668 characters, that is 14 segments. The three uploads share one port, so
    // a finished transfer must leave the board ready for the next handshake.
    const QByteArray content = bytesOf(5000);
    ASSERT_TRUE(services::upload(*board.port, content, QStringLiteral("vis-network.min.js.gz"), rec.output()))
        << rec.status.join(" | ").toStdString();
    ASSERT_TRUE(services::upload(*board.port, QByteArray(), QStringLiteral("leer"), rec.output()));
    ASSERT_TRUE(services::upload(*board.port, "{\"a\":1}", QStringLiteral("config.json"), rec.output()));
    const auto files = board.chip.storedFiles();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files.at("vis-network.min.js.gz"), content.toStdString());
    EXPECT_EQ(files.at("leer"), "");
    EXPECT_EQ(files.at("config.json"), "{\"a\":1}");
    EXPECT_EQ(rec.status.count("Transfer fertig!"), 3);
}

TEST(SerialTransferOnTheBoard, RefusedSegmentsAndSilenceOfTheFirmware) {
    Board board;
    vchip::DebugFaults faults;
    // Segments count from 0, so this is the second of four (1200 bytes, 1600 characters). It is
    // refused twice and then accepted, which gives the two "Resending" below.
    faults.rejectSegment = 1;
    faults.rejectTimes = 2;
    faults.chatter = true;
    board.chip.setDebugFaults(faults);
    Recorder rec;
    const QByteArray content = bytesOf(1200);
    ASSERT_TRUE(services::upload(*board.port, content, QStringLiteral("x.css"), rec.output()));
    EXPECT_EQ(rec.status.count("Resending"), 2);
    EXPECT_EQ(board.chip.storedFiles().at("x.css"), content.toStdString());

    // Starting from fresh faults drops the chatter and the earlier limit. With -1 the refusals
    // outlast the upload's ten tries.
    faults = vchip::DebugFaults();
    faults.rejectSegment = 0;
    faults.rejectTimes = -1;
    board.chip.setDebugFaults(faults);
    rec.status.clear();
    EXPECT_FALSE(services::upload(*board.port, content, QStringLiteral("y.css"), rec.output()));
    EXPECT_TRUE(rec.status.last().contains("10 times"));

    // The upload given up above sent no "x", so this case gets a board of its own.
    Board silent;
    faults = vchip::DebugFaults();
    faults.silentAfterSegments = 1;
    silent.chip.setDebugFaults(faults);
    rec.status.clear();
    EXPECT_FALSE(services::upload(*silent.port, content, QStringLiteral("z.css"), rec.output()));
    EXPECT_EQ(rec.status, QStringList({"z.css Sending: 500", "ESP antwortet nicht"}));
    // A transfer that breaks off midway must not leave a partial file.
    EXPECT_EQ(silent.chip.storedFiles().count("z.css"), 0u);
}

TEST(SerialTransfer, WhatTheBoardWroteBeforeTheRequestIsNoConfirmation) {
    DialoguePort port;
    // This text would satisfy both handshake steps if it were read. Nothing answers the writes
    // here, so the upload can only fail once it has dropped the old input.
    port.arrive("Debugmodus aktiviert\r\nTRANSFER ACTIVE\r\n"); // old output, e.g. an earlier session
    Recorder rec;
    EXPECT_FALSE(services::upload(port, QByteArray("abc"), QStringLiteral("f"), rec.output()));
    EXPECT_EQ(rec.status, QStringList({"Aktivierung des Debugmodus fehlgeschlagen!"}));
}
