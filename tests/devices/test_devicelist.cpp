// The device list's rules without a window.
#include <gtest/gtest.h>

#include "kestrovFlasher/base/consts.h"
#include "kestrovFlasher/devices/devicelist.h"
#include "support/PortFixtures.h"

using namespace devicelist;

namespace {

// Ports by device path, e.g. "/dev/ttyUSB0".
PortInfo usb(const QString& device, quint16 vid, quint16 pid) {
    // Keeps the part after the last slash, "ttyUSB0" from "/dev/ttyUSB0"; the port helper puts
    // "/dev/" in front again.
    return testsupport::usbPort(device.section(QLatin1Char('/'), -1), vid, pid, QStringLiteral("USB Serial"));
}

PortInfo plain(const QString& device) {
    return testsupport::port(device.section(QLatin1Char('/'), -1));
}

QStringList devices(const PortList& ports) {
    QStringList out;
    for (const PortInfo& p : ports)
        out << p.device;
    return out;
}

} // namespace

TEST(DeviceListPorts, SupportedConvertersAreGroupedInInputOrder) {
    const PortList ports{plain(QStringLiteral("/dev/ttyS0")),
                         usb(QStringLiteral("/dev/ttyUSB0"), 0x10C4, 0xEA60),
                         usb(QStringLiteral("/dev/ttyUSB1"), 0x1A86, 0x7524), // CH340 vendor, other product
                         usb(QStringLiteral("/dev/ttyUSB2"), 0x0403, 0x6001),
                         usb(QStringLiteral("/dev/ttyUSB3"), 0x1A86, 0x7523),
                         usb(QStringLiteral("/dev/ttyACM0"), 0x6001, 0x0403)}; // IDs swapped
    // Vendor and product must match as a pair. 0x1A86:0x7524 shares only the vendor with a
    // supported converter, and 0x6001:0x0403 has the right numbers in the wrong places, so both
    // land in other. Each group keeps the input order, without sorting.
    const PortGroups groups = group_ports(ports);
    EXPECT_EQ(devices(groups.supported),
              (QStringList{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyUSB2"),
                           QStringLiteral("/dev/ttyUSB3")}));
    EXPECT_EQ(devices(groups.other),
              (QStringList{QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyUSB1"),
                           QStringLiteral("/dev/ttyACM0")}));
}

TEST(DeviceListPorts, UnsupportedUsbPortsAreNamedWithTheirIdsInShortHex) {
    EXPECT_EQ(notSupportedText(usb(QStringLiteral("/dev/ttyUSB1"), 0x1A86, 0x7524)),
              QStringLiteral("Not Supported: 0x1a86:0x7524 /dev/ttyUSB1 - USB Serial"));
    // Leading zeros are dropped: 0x0403 becomes 0x403 and 0x0042 becomes 0x42.
    EXPECT_EQ(notSupportedText(usb(QStringLiteral("/dev/ttyACM0"), 0x0403, 0x0042)),
              QStringLiteral("Not Supported: 0x403:0x42 /dev/ttyACM0 - USB Serial"));
    // A port without USB IDs gives no text at all, so a built-in serial port is not reported as
    // unsupported.
    EXPECT_EQ(notSupportedText(plain(QStringLiteral("/dev/ttyS0"))), std::nullopt);
}

struct HintCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique within the suite.
    const char* title;
    Platform platform;
    bool supportedPresent;
    bool boardsDetected;
    DriverHint expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HintCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const HintCase& c, std::ostream* os) {
    *os << c.title;
}

class DriverHintDecision : public ::testing::TestWithParam<HintCase> {};

TEST_P(DriverHintDecision, FollowsPlatformAndBoards) {
    const HintCase& c = GetParam();
    // driverHint gets the URL, not the platform: the empty URL of Platform::Other is what tells it
    // that there is no driver page to offer.
    EXPECT_EQ(driverHint(c.supportedPresent, c.boardsDetected, driversUrlFor(c.platform)), c.expected);
}

// Show needs a driver page, no supported board now and none detected before. A supported board
// gives Hide, even on a platform without a driver page. Once a board was seen, its absence gives
// Leave, so unplugging it does not bring up the hint.
INSTANTIATE_TEST_SUITE_P(
    Platforms, DriverHintDecision,
    ::testing::Values(
        HintCase{"MacNoBoardYet", Platform::MacOS, false, false, DriverHint::Show},
        HintCase{"WindowsNoBoardYet", Platform::Windows, false, false, DriverHint::Show},
        HintCase{"OtherNoBoardYet", Platform::Other, false, false, DriverHint::Leave},
        HintCase{"MacBoardPresent", Platform::MacOS, true, false, DriverHint::Hide},
        HintCase{"OtherBoardPresent", Platform::Other, true, false, DriverHint::Hide},
        HintCase{"MacBoardGoneAfterOneWasSeen", Platform::MacOS, false, true, DriverHint::Leave},
        HintCase{"WindowsBoardGoneAfterOneWasSeen", Platform::Windows, false, true, DriverHint::Leave}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(DriverHintText, LinksThePlatformsDriverPage) {
    // Each platform gets its own page: a swapped or shared page sends users to
    // a driver they cannot install.
    EXPECT_EQ(driversUrlFor(Platform::MacOS),
              QStringLiteral("https://www.wch-ic.com/downloads/CH34XSER_MAC_ZIP.html"));
    EXPECT_EQ(driversUrlFor(Platform::Windows),
              QStringLiteral("https://www.wch-ic.com/downloads/CH341SER_EXE.html"));
    EXPECT_TRUE(driversUrlFor(Platform::Other).isEmpty());
    EXPECT_EQ(driverHintTitle(), QStringLiteral("No boards found"));
    EXPECT_EQ(driverHintText(QStringLiteral("https://example.invalid/d")),
              QStringLiteral("Have you installed <a href=\"https://example.invalid/d\">the drivers</a>?"));
#if !defined(Q_OS_MACOS) && !defined(Q_OS_WIN) && !defined(Q_OS_CYGWIN)
    // Checked only where neither macOS, Windows nor Cygwin is the target.
    EXPECT_EQ(currentPlatform(), Platform::Other);
#endif
}

struct NameCase {
    const char* name;
    bool listed;
    const char* label;
};

TEST(DeviceListNetwork, NameFilterAndLabel) {
    const NameCase cases[] = {
        {"qd-dcc-4711._http._tcp.local.", true, "qd-dcc-4711"},
        {"QD-DCC-Upper._http._tcp.local.", true, "QD-DCC-Upper"},
        {"Qd-Dcc-mixed._http._tcp.local.", true, "Qd-Dcc-mixed"},
        {"qd-dcc._http._tcp.local.", false, "qd-dcc"},
        {"printer._http._tcp.local.", false, "printer"},
        {"my qd-dcc-1._http._tcp.local.", false, "my qd-dcc-1"},
    };
    for (const NameCase& c : cases) {
        // The name must start with "qd-dcc-" in any letter case. "qd-dcc" lacks the last dash, and
        // in "my qd-dcc-1" the prefix is not at the start.
        EXPECT_EQ(passesNameFilter(QString::fromUtf8(c.name)), c.listed) << c.name;
        // The label drops the service type and keeps case and spaces. It is defined for names the
        // filter refuses, too.
        EXPECT_EQ(instanceLabel(QString::fromUtf8(c.name)), QString::fromUtf8(c.label)) << c.name;
    }
}

TEST(DeviceListNetwork, VersionIsStrictUtf8OfTheVersionKey) {
    struct Case {
        const char* title;
        ServiceInfo::Properties properties;
        // No value means no usable version; an empty string means the key is there with an empty
        // value. The two must stay distinct.
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"plain", {{"Version", QByteArray("1.4.2")}}, QStringLiteral("1.4.2")},
        {"utf8", {{"Version", QByteArray("2.0-\xc3\xa4")}}, QStringLiteral("2.0-ä")},
        {"empty value", {{"Version", QByteArray("")}}, QString()},
        {"missing", {{"board", QByteArray("esp8266")}}, std::nullopt},
        {"other case", {{"version", QByteArray("1.0")}}, std::nullopt},
        {"without value", {{"Version", std::nullopt}}, std::nullopt},
        {"invalid utf8", {{"Version", QByteArray("1.\xff")}}, std::nullopt},
        {"cut character", {{"Version", QByteArray("1.\xc3")}}, std::nullopt},
    };
    for (const Case& c : cases) {
        ServiceInfo info;
        info.properties = c.properties;
        // The key is case-sensitive. Bytes that are not valid UTF-8 give no version instead of
        // replacement characters: 0xff never occurs in UTF-8, and 0xc3 alone lacks its second
        // byte, while 0xc3 0xa4 is "ä".
        EXPECT_EQ(versionText(info), c.expected) << c.title;
    }
}

struct RowCase {
    const char* title;
    QList<std::optional<QString>> rows; // device per row, none = network row
    QStringList supported;
    // Highest row first, such as {1, 0}: removing a row then does not shift those still to be
    // removed.
    QList<int> remove;
    // Numbered as before any removal. With rows A, net, B, C and B gone, C is refreshed as row 3
    // although it ends up as row 2, so refreshes must be applied before removals.
    QList<int> refreshRows;
    QStringList append;
};
// Prints the title in failure messages, as for HintCase.
void PrintTo(const RowCase& c, std::ostream* os) {
    *os << c.title;
}

class UsbRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(UsbRows, FollowTheCurrentPortList) {
    const RowCase& c = GetParam();
    PortList supported;
    for (const QString& d : c.supported)
        supported << usb(d, 0x10C4, 0xEA60);
    const UsbRowPlan plan = planUsbRows(c.rows, supported);
    EXPECT_EQ(plan.remove, c.remove);
    QList<int> refreshed;
    for (const auto& r : plan.refresh) {
        refreshed << r.first;
        // A refreshed row must hold the same device as its new port. The dereference relies on the
        // plan never naming a network row here.
        EXPECT_EQ(r.second.device, *c.rows.at(r.first));
    }
    EXPECT_EQ(refreshed, c.refreshRows);
    EXPECT_EQ(devices(plan.append), c.append);
}

const QString A = QStringLiteral("/dev/ttyUSB0"), B = QStringLiteral("/dev/ttyUSB1"),
              C = QStringLiteral("/dev/ttyUSB2");
const std::optional<QString> net;

// A port new to the table goes to the end even if it comes first in the port list: {A} with ports
// {B, A} refreshes row 0 and appends B. Of duplicate rows the first stays, so {A, A, B} loses row
// 1. A port listed twice is appended once.
INSTANTIATE_TEST_SUITE_P(
    Updates, UsbRows,
    ::testing::Values(RowCase{"EmptyTableGetsEveryPort", {}, {A, B}, {}, {}, {A, B}},
                      RowCase{"PresentPortsKeepTheirRows", {A, B}, {A, B}, {}, {0, 1}, {}},
                      RowCase{"ANewPortIsAppended", {A}, {B, A}, {}, {0}, {B}},
                      RowCase{"AGonePortLosesItsRow", {A, net, B, C}, {A, C}, {2}, {0, 3}, {}},
                      RowCase{"AllGone", {A, B}, {}, {1, 0}, {}, {}},
                      RowCase{"NetworkRowsAreLeftAlone", {net, net}, {A}, {}, {}, {A}},
                      RowCase{"ADuplicateRowGoes", {A, A, B}, {A, B}, {1}, {0, 2}, {}},
                      RowCase{"ADuplicatePortGetsOneRow", {}, {A, A}, {}, {}, {A}}),
    [](const auto& info) { return std::string(info.param.title); });
