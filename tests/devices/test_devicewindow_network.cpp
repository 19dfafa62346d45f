// A decoder announced in the private network shows up in the real window.
// These tests announce decoders that every discovery in the namespace hears,
// so they run alone (see CMakeLists.txt).
#include "MdnsResponder.h"
#include "DeviceWindowFixture.h"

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
        return r.size() == 2 && text(r[0], 2) == QLatin1String("1.5.0") && text(r[1], 2) == QLatin1String("1.5.0");
    }));
    responder.goodbyeAll();
}
