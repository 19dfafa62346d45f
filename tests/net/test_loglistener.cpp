// The UDP log listener: what it shows of a datagram, and that it keeps going.
#include <QDateTime>
#include <QHostAddress>
#include <QSignalSpy>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include "LogSender.h"
#include "kestrovFlasher/net/LogListenerThread.h"
#include "support/LogCapture.h"
#include "support/NetSandbox.h"

namespace {

// Each row pairs the raw bytes of a datagram with the text expected for it. The title serves both
// as the test's name suffix and as its printed form, so it must be unique and a valid identifier.
struct DecodeCase {
    const char* title;
    QByteArray bytes;
    QString shown;
};

// GoogleTest finds this through the namespace of DecodeCase, so it has to stay beside the struct.
// Without it a failing case would print as raw object bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.title;
}

// U+FFFD, the character that stands in the text where bytes could not be read as UTF-8.
const QChar kReplacement(0xFFFD);

// A spy appends on the thread that emits; the listener emits on its own
// thread, so its signals come to the test's thread through this relay first.
class Relay : public QObject {
    Q_OBJECT
signals:
    void logReceived(const QString& message, const QString& senderIp);
    void listening(quint16 port);
    void logsPending();
};

} // namespace

class LogDatagramText : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(LogDatagramText, ShowsTheUsedBytes) {
    EXPECT_EQ(decodeLogDatagram(GetParam().bytes), GetParam().shown);
}

// The cut is made on bytes before decoding. In CutInsideACharacter the 1023 letters and the first
// byte of the two-byte é fill the 1024 bytes, so the lone \xc3 becomes one replacement character
// and "tail" is gone. In LongAsciiIsCut 1500 bytes give 1024 characters. A null QString equals an
// empty one, so the Empty case accepts either.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, LogDatagramText,
    ::testing::Values(DecodeCase{"Ascii", "DCC: loco 3 speed 12", QStringLiteral("DCC: loco 3 speed 12")},
                      DecodeCase{"Umlauts", "Weiche 4 gest\xc3\xb6rt", QStringLiteral("Weiche 4 gestört")},
                      DecodeCase{"Empty", "", QString()},
                      DecodeCase{"LongAsciiIsCut", QByteArray(1500, 'x'), QString(1024, QLatin1Char('x'))},
                      DecodeCase{"InvalidByteIsReplaced", "ok \xff ok",
                                 QStringLiteral("ok ") + kReplacement + QStringLiteral(" ok")},
                      DecodeCase{"CutInsideACharacter",
                                 QByteArray(1023, 'a') + "\xc3\xa9"
                                                         "tail",
                                 QString(1023, QLatin1Char('a')) + kReplacement}),
    [](const auto& info) { return std::string(info.param.title); });

class LogListener : public ::testing::Test {
protected:
    // The order matters: signals are connected and spied on before start(), so the listening
    // signal cannot be missed, and the sender is made last because it needs the port that was
    // bound.
    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK();
        // Port 0 lets the system pick a free port, so parallel runs do not collide. The real
        // number comes from boundPort() once listening has been announced.
        listener = std::make_unique<LogListenerThread>(0);
        QObject::connect(listener.get(), &LogListenerThread::listening, &relay, &Relay::listening,
                         Qt::QueuedConnection);
        QObject::connect(listener.get(), &LogListenerThread::logReceived, &relay, &Relay::logReceived,
                         Qt::QueuedConnection);
        listening = std::make_unique<QSignalSpy>(&relay, &Relay::listening);
        received = std::make_unique<QSignalSpy>(&relay, &Relay::logReceived);
        listener->start();
        // wait() only notices a signal that arrives while it runs, so the count is looked at first
        // in case the signal is already there.
        ASSERT_TRUE(listening->count() == 1 || listening->wait(5000));
        sender = std::make_unique<virtualdecoder::LogSender>(listener->boundPort());
    }
    // GoogleTest calls this even when SetUp ended early, and the listener is still null if that
    // happened before it was made.
    void TearDown() override {
        if (listener) {
            EXPECT_TRUE(listener->stop(5000));
        }
    }
    // Waits for the listener to have reported n datagrams in all.
    bool awaitReceived(int n) {
        // One wait() may return after a single signal, so the count is checked again each time.
        // The 5 seconds start afresh with every round, and n counts from the start of the test,
        // not from this call.
        while (received->count() < n)
            if (!received->wait(5000))
                return false;
        return true;
    }
    // Argument 0 of the signal is the text and argument 1 the sender's address. The index must be
    // below the number received, so call awaitReceived first.
    QString message(int i) const { return received->at(i).at(0).toString(); }

    // Members are destroyed in reverse order: the spies go before the relay they watch, and the
    // listener goes before the relay its signals are queued to.
    Relay relay;
    std::unique_ptr<LogListenerThread> listener;
    std::unique_ptr<QSignalSpy> listening, received;
    std::unique_ptr<virtualdecoder::LogSender> sender;
};

TEST_F(LogListener, ReportsEachDatagramInOrderWithItsSender) {
    for (const char* text : {"A", "B", "C"})
        ASSERT_TRUE(sender->send(text));
    ASSERT_TRUE(awaitReceived(3));
    EXPECT_EQ(message(0), QStringLiteral("A"));
    EXPECT_EQ(message(1), QStringLiteral("B"));
    EXPECT_EQ(message(2), QStringLiteral("C"));
    EXPECT_EQ(received->at(0).at(1).toString(), QStringLiteral("127.0.0.1"));
}

TEST_F(LogListener, UsesTheFirst1024BytesOfALongDatagram) {
    // The datagram has 1624 bytes, of which the 600 y's lie past the limit. The short one sent
    // after it shows that this rest is dropped and does not turn up as a message of its own.
    ASSERT_TRUE(sender->send(QByteArray(1024, 'x') + QByteArray(600, 'y')));
    ASSERT_TRUE(sender->send("next"));
    ASSERT_TRUE(awaitReceived(2));
    EXPECT_EQ(message(0), QString(1024, QLatin1Char('x')));
    EXPECT_EQ(message(1), QStringLiteral("next"));
}

TEST_F(LogListener, KeepsListeningAfterADatagramThatIsNotUtf8) {
    // The bytes 0xfe and 0xff never occur in UTF-8. The checks below ask for a replacement
    // character and the readable end, not for how many replacements there are.
    ASSERT_TRUE(sender->send("\xfe\xff broken"));
    // The euro sign takes three bytes, and only its first, \xe2, falls within the 1024. It must
    // give exactly one replacement character.
    ASSERT_TRUE(sender->send(QByteArray(1023, 'a') + "\xe2\x82\xac"));
    ASSERT_TRUE(sender->send("still here"));
    ASSERT_TRUE(awaitReceived(3));
    EXPECT_TRUE(message(0).endsWith(QStringLiteral(" broken")));
    EXPECT_TRUE(message(0).contains(kReplacement));
    EXPECT_EQ(message(1), QString(1023, QLatin1Char('a')) + kReplacement);
    EXPECT_EQ(message(2), QStringLiteral("still here"));
    EXPECT_TRUE(listener->isRunning());
}

TEST(LogListenerBind, APortThatIsTakenEndsTheListenerWithALogRecord) {
    REQUIRE_PRIVATE_NETWORK();
    QUdpSocket holder;
    // DontShareAddress keeps the port exclusive, so the listener's own bind to the same number has
    // to fail.
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    testsupport::LogCapture log;
    LogListenerThread listener(holder.localPort());
    // No relay is needed here: the spy records directly on the emitting thread, and its count is
    // read only after waitEnded() has seen the thread finish.
    QSignalSpy errors(&listener, &QuickThread::error);
    listener.start();
    ASSERT_TRUE(listener.waitEnded(5000));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_TRUE(errors.at(0).at(0).toString().contains(QString::number(holder.localPort())));
    bool logged = false;
    // Other records may be captured as well, so it is enough that one of them is critical and has
    // the expected beginning.
    for (const auto& r : log.records())
        logged |= r.type == QtCriticalMsg && r.message.startsWith(QLatin1String("Unhandled exception"));
    EXPECT_TRUE(logged);
}

TEST_F(LogListener, GathersDatagramsIntoBatchesInArrivalOrder) {
    // Connected before anything is sent, so the first announcement cannot slip by.
    QObject::connect(listener.get(), &LogListenerThread::logsPending, &relay, &Relay::logsPending,
                     Qt::QueuedConnection);
    QSignalSpy pending(&relay, &Relay::logsPending);
    // Taken before the first send, it is the lower bound for the arrival times, which are also
    // milliseconds since the epoch.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    for (const char* text : {"A", "B", "C"})
        ASSERT_TRUE(sender->send(text));
    ASSERT_TRUE(awaitReceived(3));
    ASSERT_TRUE(pending.count() >= 1 || pending.wait(5000));
    // takeBatch() hands over what has gathered and leaves nothing behind, so later batches are
    // appended to this one. The empty batch checked near the end relies on the same rule.
    LogBatch batch = listener->takeBatch();
    // All three may not have been announced in one batch; wait for the rest.
    while (batch.size() < 3 && pending.wait(5000)) {
        for (auto& d : listener->takeBatch())
            batch.push_back(std::move(d));
    }
    ASSERT_EQ(batch.size(), 3u);
    EXPECT_EQ(batch[0].message, QStringLiteral("A"));
    EXPECT_EQ(batch[2].message, QStringLiteral("C"));
    EXPECT_EQ(batch[1].senderIp, QStringLiteral("127.0.0.1"));
    EXPECT_GE(batch[0].receivedMs, before);
    EXPECT_LE(batch[2].receivedMs, QDateTime::currentMSecsSinceEpoch());
    EXPECT_TRUE(listener->takeBatch().empty());
    EXPECT_EQ(listener->droppedCount(), 0);
}

#include "test_loglistener.moc"
