// What the user is told when the board cannot be reached, each case made
// real: a port node that refuses the user, a port another program or job
// holds, a chip that never answers, a link that fails at the raised rate,
// a port that cannot reset the board.
#include <QCoreApplication>
#include <QProcess>
#include <QSerialPort>
#include <QStringList>
#include <QTranslator>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VirtualChip.h"
#include "kestrovFlasher/devices/porthints.h"
#include "kestrovFlasher/devices/usbconverters.h"
#include "kestrovFlasher/flash/flashjobs.h"
#include "romlink/errors.h"
#include "support/QtPrinters.h"
#include "support/TestStub.h"

using namespace flashjobs;

namespace {

// Provokes connection failures and compares the advice given to the user. The cases on real ports
// use a pseudo terminal whose slave path goes to espconnect; the cases about the chip hand over
// the port of a VirtualChip through an opener. failureOf() turns the outcome into text, while
// progress reports and console output are collected in the fixture. Chip and link share one manual
// clock. The last tests call the porthints functions directly, to find holders and groups, and
// check the German texts.
constexpr uid_t NOBODY = 65534;
constexpr gid_t NOGROUP = 65534;

// A pty pair; the slave's path stands for the board's serial port.
class PtyPair {
public:
    // The master stays open for the life of the object and keeps the slave's path valid. The slave
    // is closed here, so that the pair itself is not counted as a holder of the port.
    PtyPair() {
        char name[256] = {};
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
            throw std::runtime_error("no pty");
        path_ = QString::fromLocal8Bit(name);
        ::close(slave_); // only the port under test opens the slave
        slave_ = -1;
    }
    ~PtyPair() { ::close(master_); }
    QString path() const { return path_; }

private:
    int master_ = -1;
    int slave_ = -1;
    QString path_;
};

// Runs the scope with the effective user and group of "nobody"; back to root
// at its end. Only root can do this, and the permission cases need it: root
// may open any node.
class AsNobody {
public:
    // The group has to change first: once the user is nobody, the process may no longer change its
    // group.
    AsNobody() { ok_ = ::setegid(NOGROUP) == 0 && ::seteuid(NOBODY) == 0; }
    ~AsNobody() {
        // The reverse order: becoming root again is what permits the change of group. This runs
        // also when the constructor succeeded only in part.
        if (::seteuid(0) != 0 || ::setegid(0) != 0)
            std::abort(); // the rest of the run must not go on as nobody
    }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

struct Report {
    QString text;
    int percent;
};

class ConnectHints : public ::testing::Test {
protected:
    // The clock is the one given to the virtual chip, so timeouts on both sides follow the same
    // time.
    romlink::LinkContext link() {
        romlink::LinkContext context;
        context.clock = clock;
        context.stubs = testsupport::testStubs();
        // Appends to the fixture's console text, so the link must not be used after the test has
        // ended.
        context.console = [this](const std::string& text) { console += QString::fromStdString(text); };
        return context;
    }
    ProgressChannel recorder() {
        return [this](const QString& text, int percent) { reports.push_back({text, percent}); };
    }
    // The job's connection, and the text of the failure it ends with.
    QString failureOf(const QString& device, const PortOpener& open = {}) {
        try {
            espconnect(recorder(), device, JOB_BAUDRATE, link(), open);
        } catch (const AdvisedError& e) {
            return QString::fromStdString(e.what());
        } catch (const std::exception& e) {
            return QStringLiteral("not advised: ") + QString::fromStdString(e.what());
        }
        return QStringLiteral("connected");
    }
    // Compares whole texts, not parts, and ignores the percentage.
    bool reported(const QString& text) const {
        for (const Report& report : reports)
            if (report.text == text)
                return true;
        return false;
    }

    std::shared_ptr<romlink::ManualClock> clock = std::make_shared<romlink::ManualClock>();
    std::vector<Report> reports;
    QString console;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, which has
// to be the test itself.
#define REQUIRE_ROOT()                                                                                       \
    if (::geteuid() != 0)                                                                                    \
    GTEST_SKIP() << "only root can take another user's identity and hand a device node to a group; "         \
                    "the permission cases need both"

TEST_F(ConnectHints, NodeThatRefusesTheUserNamesItsGroupAndTheNewLogin) {
    REQUIRE_ROOT();
    // The result lies in storage of the C library that a later group lookup may overwrite, so its
    // id is used before the connection is tried.
    const group* dialout = ::getgrnam("dialout");
    if (!dialout)
        GTEST_SKIP() << "this system has no group dialout";
    PtyPair pty;
    const QByteArray node = pty.path().toLocal8Bit();
    ASSERT_EQ(::chown(node.constData(), 0, dialout->gr_gid), 0);
    // Read and write for owner and group, nothing for others: nobody is not the owner and must
    // fail on the group.
    ASSERT_EQ(::chmod(node.constData(), 0660), 0);

    // Declared outside the block, so that the identity is back to root before the text is
    // compared.
    QString failure;
    {
        AsNobody nobody;
        ASSERT_TRUE(nobody.ok());
        failure = failureOf(pty.path());
    }
    EXPECT_EQ(failure,
              QStringLiteral("You may not open %1: it belongs to the group \"dialout\". Join it with "
                             "\"sudo usermod -aG dialout $USER\", then log out and log in again (the "
                             "new group counts only after a new login).")
                  .arg(pty.path()));
}

TEST_F(ConnectHints, PortThatThisProgramHoldsIsBusyNotRefused) {
    PtyPair pty;
    QSerialPort first; // the first job, or the serial monitor
    // The holder lives in this very process, which is why the expected text speaks of this program
    // and not of a foreign one.
    first.setPortName(pty.path());
    ASSERT_TRUE(first.open(QIODevice::ReadWrite)) << first.errorString().toStdString();

    EXPECT_EQ(failureOf(pty.path()),
              QStringLiteral(
                  "%1 is busy: this program (another job or the serial monitor) holds it. Close it there "
                  "and try again.")
                  .arg(pty.path()));
}

TEST_F(ConnectHints, PortHeldAgainstAnotherUserIsBusyWhenTheNodeAllowsThatUser) {
    REQUIRE_ROOT();
    PtyPair pty;
    // Everyone may open the node, so the refusal can only come from the port being held. Advice to
    // join a group would be wrong here.
    ASSERT_EQ(::chmod(pty.path().toLocal8Bit().constData(), 0666), 0);
    QSerialPort first; // opens the terminal exclusively
    first.setPortName(pty.path());
    ASSERT_TRUE(first.open(QIODevice::ReadWrite)) << first.errorString().toStdString();

    QString failure;
    {
        AsNobody nobody;
        ASSERT_TRUE(nobody.ok());
        failure = failureOf(pty.path());
    }
    EXPECT_EQ(failure,
              QStringLiteral(
                  "%1 is busy: this program (another job or the serial monitor) holds it. Close it there "
                  "and try again.")
                  .arg(pty.path()));
    // Where the holder cannot be looked at (another user's process), the
    // text names the usual holders.
    EXPECT_EQ(
        porthints::busyText(pty.path(), {}, 1),
        QStringLiteral("%1 is busy: another program or job holds it (a serial monitor, a modem manager, a "
                       "second flash). Close it and try again.")
            .arg(pty.path()));
}

TEST_F(ConnectHints, MissingPortSaysToPlugTheBoardIn) {
    // No opener is passed: the path does not exist and opening it fails for real.
    EXPECT_EQ(
        failureOf(QStringLiteral("/dev/ttyUSB-kestrov-gone")),
        QStringLiteral("There is no port /dev/ttyUSB-kestrov-gone. Plug the board in again and choose it in "
                       "the device list."));
}

TEST_F(ConnectHints, ChipThatNeverAnswersGetsTheBootButtonAndCableHint) {
    vchip::Config config;
    config.stubRuns = vchip::StubRuns::HostCore; // the stand-in stub is no machine code
    config.bootMode = vchip::Mode::Firmware;     // not in download mode: the ROM never hears the sync
    config.faults.silent = true;
    vchip::VirtualChip chip(config, clock);
    // The opener ignores the path and hands over the chip's port. /dev/ttyUSB7 need not exist, it
    // just has to appear in the advice.
    const QString failure =
        failureOf(QStringLiteral("/dev/ttyUSB7"), [&](const QString&) { return chip.hostPort(); });
    // The start is compared, up to the bracket that quotes the underlying error, because the rest
    // of that error is not fixed here.
    EXPECT_TRUE(failure.startsWith(QStringLiteral(
        "The board on /dev/ttyUSB7 does not answer. Hold its BOOT (FLASH) button, press and release RESET, "
        "release BOOT and try again. Some USB cables only charge: use one that carries data. (Failed to "
        "connect "
        "to Espressif device: ")))
        << failure.toStdString();
}

TEST_F(ConnectHints, LinkThatFailsAtTheRaisedRateGoesOnAt115200WithAWarning) {
    vchip::Config config;
    config.stubRuns = vchip::StubRuns::HostCore; // the stand-in stub is no machine code
    config.bootMode = vchip::Mode::Rom;
    // Makes the link fail once the rate is raised; the first contact at the lower rate still
    // works.
    config.faults.keepsBaudAfterChange = true;
    vchip::VirtualChip chip(config, clock);

    romlink::LoaderPtr esp = espconnect(recorder(), QStringLiteral("/dev/ttyUSB7"), JOB_BAUDRATE, link(),
                                        [&](const QString&) { return chip.hostPort(); });
    ASSERT_TRUE(esp);
    // The second connection must end with the stub running too, not with the bare ROM loader.
    EXPECT_TRUE(esp->IS_STUB());
    EXPECT_EQ(chip.uartBaud(), 115200);
    // The message is checked in two parts, before and after the brackets, because the cause
    // between them may vary.
    EXPECT_TRUE(console.contains(QStringLiteral("\nWARNING: The link failed at 460800 baud (")))
        << console.toStdString();
    EXPECT_TRUE(console.contains(QStringLiteral("). Reconnecting at 115200 baud.\n")))
        << console.toStdString();
    EXPECT_TRUE(reported(
        QStringLiteral("The link failed at 460800 baud. Connecting again at 115200 baud (slower)...")));
    // The job goes on: the image lands in the flash.
    const QByteArray image(8192, '\x5A');
    // 8192 bytes are 0x2000, so the image covers 0x2000 to 0x3FFF. It is read back from the chip's
    // memory and not through the link, so the check does not rest on the connection under test.
    flashBlock(image, recorder(), *esp, 0x2000);
    EXPECT_EQ(chip.flash(0x2000, 8192), romlink::Bytes(8192, '\x5A'));
}

TEST_F(ConnectHints, LinkThatCarriesTheRaisedRateStaysThere) {
    vchip::Config config;
    config.stubRuns = vchip::StubRuns::HostCore; // the stand-in stub is no machine code
    config.bootMode = vchip::Mode::Rom;
    vchip::VirtualChip chip(config, clock);
    espconnect(recorder(), QStringLiteral("/dev/ttyUSB7"), JOB_BAUDRATE, link(),
               [&](const QString&) { return chip.hostPort(); });
    // The same setup as the case before but without the fault: the rate stays at 460800 and no
    // warning appears.
    EXPECT_EQ(chip.uartBaud(), 460800);
    EXPECT_FALSE(console.contains(QStringLiteral("WARNING"))) << console.toStdString();
}

// The board's port without modem lines (a plain cable, some adapters).
class NoLinesPort : public romlink::SerialPort {
public:
    // Passes the data, buffer, rate and timeout calls on to the wrapped port and differs in the
    // modem lines alone.
    explicit NoLinesPort(romlink::SerialPortPtr inner) : inner_(std::move(inner)) {}
    std::string name() const override { return inner_->name(); }
    std::size_t inWaiting() override { return inner_->inWaiting(); }
    romlink::Bytes read(std::size_t n) override { return inner_->read(n); }
    void write(const romlink::Bytes& data) override { inner_->write(data); }
    void flush() override { inner_->flush(); }
    void resetInputBuffer() override { inner_->resetInputBuffer(); }
    void resetOutputBuffer() override { inner_->resetOutputBuffer(); }
    // Throwing tells the caller that the lines are missing. A call that did nothing would look
    // like a reset that had worked.
    void setDTR(bool) override { throw romlink::LineControlUnsupported("no DTR"); }
    void setRTS(bool) override { throw romlink::LineControlUnsupported("no RTS"); }
    bool dtr() const override { return false; }
    bool rts() const override { return false; }
    void setBaudRate(int baud) override { inner_->setBaudRate(baud); }
    int baudRate() const override { return inner_->baudRate(); }
    void setReadTimeout(double seconds) override { inner_->setReadTimeout(seconds); }
    double readTimeout() const override { return inner_->readTimeout(); }
    void setWriteTimeout(double seconds) override { inner_->setWriteTimeout(seconds); }

private:
    romlink::SerialPortPtr inner_;
};

TEST_F(ConnectHints, PortThatCannotResetTheBoardTellsTheWindowToUseTheButtons) {
    vchip::Config config;
    config.stubRuns = vchip::StubRuns::HostCore; // the stand-in stub is no machine code
    config.bootMode = vchip::Mode::Rom;          // the user holds BOOT and presses RESET
    vchip::VirtualChip chip(config, clock);
    // Wraps whatever port the opener is asked for, so a second connection would lack the lines as
    // well.
    espconnect(recorder(), QStringLiteral("/dev/ttyUSB7"), JOB_BAUDRATE, link(),
               [&](const QString&) { return std::make_shared<NoLinesPort>(chip.hostPort()); });
    EXPECT_TRUE(
        reported(QStringLiteral("This port cannot reset the board: hold its BOOT (FLASH) button, press and "
                                "release RESET, then release BOOT. Connecting...")));
    EXPECT_TRUE(console.contains(QStringLiteral("WARNING: This port cannot drive the DTR and RTS lines")));
}

TEST(PortHolders, AnotherProgramHoldingThePortIsNamedWithItsProcess) {
    PtyPair pty;
    QProcess holder;
    // The child opens the slave as its standard input and so holds the port for as long as it
    // runs.
    holder.setStandardInputFile(pty.path());
    holder.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(holder.waitForStarted(5000));
    const qint64 pid = holder.processId();
    // Has to be asked while the child is alive; the result is a list that stays usable after the
    // kill.
    const QList<porthints::Holder> found = porthints::holders(pty.path());
    holder.kill();
    holder.waitForFinished(3000);
    bool named = false;
    // Process number and program name must both fit the same holder.
    for (const porthints::Holder& h : found)
        named = named || (h.pid == pid && h.program == QStringLiteral("sleep"));
    EXPECT_TRUE(named);
    // The last argument is the number taken for this program's own process. With 1, sleep counts
    // as a foreign program and is named with its number.
    EXPECT_EQ(porthints::busyText(pty.path(), found, 1),
              QStringLiteral("%1 is busy: sleep (process %2) holds it. Close it there and try again.")
                  .arg(pty.path())
                  .arg(pid));
}

TEST(PortHolders, NodeGroupIsTheGroupThatOwnsTheNode) {
    PtyPair pty;
    struct stat node {};
    ASSERT_EQ(::stat(pty.path().toLocal8Bit().constData(), &node), 0);
    // The expected group comes from the node itself, because the group that owns a pty depends on
    // the system.
    const group* owner = ::getgrgid(node.st_gid);
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(porthints::owningGroup(pty.path()), QString::fromLocal8Bit(owner->gr_name));
    // A missing node has no group: the answer is nullopt, not an empty name.
    EXPECT_EQ(porthints::owningGroup(QStringLiteral("/dev/ttyUSB-kestrov-gone")), std::nullopt);
    // Without a known group there is no command to suggest, so the advice falls back to asking for
    // access.
    EXPECT_EQ(porthints::permissionText(QStringLiteral("/dev/ttyS3"), std::nullopt),
              QStringLiteral(
                  "You may not open /dev/ttyS3. Ask for access to the serial ports of this computer, then "
                  "log out and log in again."));
}

TEST(AdviceCatalogue, EveryAdviceHasAGermanText) {
    QTranslator german;
    ASSERT_TRUE(german.load(QCoreApplication::applicationDirPath() + QStringLiteral("/i18n/German.qm")));
    // Must come before the list below, since the texts are translated when they are made.
    QCoreApplication::installTranslator(&german);
    const QString port = QStringLiteral("/dev/ttyUSB0");
    // Each advice is paired with the start of its German text. For stranded converters the last
    // field picks the wording: empty means no driver, "usbfs" a program that holds the device, and
    // another name is quoted as the driver.
    const QList<QPair<QString, QString>> cases = {
        {porthints::permissionText(port, QStringLiteral("dialout")),
         "Sie dürfen /dev/ttyUSB0 nicht öffnen: die "
         "Schnittstelle gehört der Gruppe \"dialout\""},
        {porthints::permissionText(port, std::nullopt), "Sie dürfen /dev/ttyUSB0 nicht öffnen. Bitten Sie"},
        {porthints::busyText(port, {}, 1), "/dev/ttyUSB0 ist belegt: ein anderes Programm"},
        // This program comes first, whatever the process numbers.
        {porthints::busyText(port, {{7, QString()}, {1, QString()}}, 1),
         "/dev/ttyUSB0 ist belegt: dieses Programm (ein anderer Auftrag oder der serielle Monitor), ein "
         "Programm (Prozess 7)"},
        {porthints::notFoundText(port), "Es gibt keine Schnittstelle /dev/ttyUSB0."},
        {porthints::noAnswerText(port), "Das Board an /dev/ttyUSB0 antwortet nicht."},
        {usbconverters::strandedTitle(), "Board ohne serielle Schnittstelle"},
        {usbconverters::strandedText({{"1-1", 0x1A86, 0x7523, QString()}}),
         "Ein Board mit dem Wandler CH340 ist "
         "eingesteckt, aber kein Treiber"},
        {usbconverters::strandedText({{"1-1", 0x1A86, 0x7523, "usbfs"}}),
         "Ein Board mit dem Wandler CH340 ist "
         "eingesteckt, aber ein Programm"},
        {usbconverters::strandedText({{"1-1", 0x1A86, 0x7523, "x"}}), "Ein Board mit dem Wandler CH340 ist "
                                                                      "eingesteckt, aber der Treiber \"x\""},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(c.first.startsWith(c.second)) << c.first.toStdString();
    // The translator acts on the whole application, and other tests in this program compare
    // English texts.
    QCoreApplication::removeTranslator(&german);
}

} // namespace
