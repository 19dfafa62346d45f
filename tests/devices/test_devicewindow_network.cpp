// A decoder announced in the private network shows up in the real window.
// These tests announce decoders that every discovery in the namespace hears,
// so they run alone (see CMakeLists.txt).
#include "DeviceWindowFixture.h"
#include "MdnsResponder.h"

using namespace consts;
using namespace testsupport;

TEST_F(DeviceWindow, AnAnnouncedDecoderAppearsWithNameAndVersion) {
    virtualdecoder::MdnsResponder responder;
    QString error;
    ASSERT_TRUE(responder.open(&error)) << error.toStdString();
    const QString instance = testsupport::uniqueInstance(QStringLiteral("qd-dcc"));
    responder.addService(testsupport::decoder(instance, "1.4.2"));

    ASSERT_TRUE(processUntil([&] { return rowsOf(instance).size() == 2; }));
    const QList<int> found = rowsOf(instance);
    EXPECT_EQ(text(found[0], 0), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(text(found[1], 0), QStringLiteral("::1"));
    EXPECT_EQ(text(found[0], 2), QStringLiteral("1.4.2"));

    // A changed announcement updates the same rows.
    responder.updateTxt(instance, {"Version=1.5.0"});
    ASSERT_TRUE(processUntil([&] {
        const QList<int> r = rowsOf(instance);
        return r.size() == 2 && text(r[0], 2) == QLatin1String("1.5.0") &&
               text(r[1], 2) == QLatin1String("1.5.0");
    }));
    responder.goodbyeAll();
}

// A thousand decoders announcing at once (a big club layout, or someone
// flooding the network): every one gets its rows, and the window keeps
// answering; the longest pause of its event loop is printed. Their two
// thousand announcements arrive within milliseconds; with the system's
// usual receive buffer the discovery lost most of them.
TEST_F(DeviceWindow, ManyDecodersAnnouncingAtOnceAllAppearAndTheWindowStaysResponsive) {
    virtualdecoder::MdnsResponder responder;
    QString error;
    ASSERT_TRUE(responder.open(&error)) << error.toStdString();
    const int count = 1000;
    const QString prefix = testsupport::uniqueInstance(QStringLiteral("qd-dcc-club"));
    for (int i = 0; i < count; ++i)
        responder.addService(testsupport::decoder(prefix + QStringLiteral("-%1").arg(i)));

    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 longestPauseMs = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longestPauseMs = std::max(longestPauseMs, sinceTick.restart()); });
    ticker.start(10);
    auto listed = [&] {
        int n = 0;
        for (int r = 0; r < rows(); ++r)
            n += text(r, 1).startsWith(prefix + '-');
        return n;
    };
    QElapsedTimer took;
    took.start();
    EXPECT_TRUE(processUntil([&] { return listed() == 2 * count; }, 60000)) << listed() << " rows";
    std::cout << "    " << count << " decoders listed in " << took.elapsed()
              << " ms; longest event-loop pause " << longestPauseMs << " ms\n";
    EXPECT_LT(longestPauseMs, 2000);
    responder.goodbyeAll();
}
