// The Debian package as a user gets it: built by CPack from this build
// tree's install rules, unpacked into a throw-away root, its control fields
// and files checked, and the installed program started offscreen from there
// (it finds its catalogue in the installed data folder).
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <set>
#include <string>

#include "support/NetSandbox.h"

namespace {

// Builds one Debian package with CPack and checks it through the command-line tools a packager
// would use. The suite setup runs cpack into a temporary folder and keeps the package path and
// build log in static members, which the tests read. Each test then either queries control fields
// or unpacks the package into its own temporary root and inspects the files there. The last test
// runs the unpacked program itself. Tool calls go through one blocking helper that returns exit
// code and output.
struct Outcome {
    // Stays -1 when the program did not start, ran out of time or crashed, so a check for 0 fails
    // in those cases too.
    int code = -1;
    QString out;
    QString err;
};

// Blocks until the program ends: up to 10 s for the start, then timeoutMs for the run. On either
// timeout the process is killed and the result carries only a message in err, with out left empty.
Outcome run(const QString& program, const QStringList& args, int timeoutMs = 280000) {
    QProcess process;
    process.start(program, args);
    Outcome result;
    if (!process.waitForStarted(10000) || !process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(3000);
        result.err = QStringLiteral("did not run: ") + program;
        return result;
    }
    // An exit code means nothing after a crash, hence the look at exitStatus first.
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

const char* const APP_ID = "org.morvent_dcc.KestrovFlasher";

// One package for all tests of this file: building it takes seconds.
class Package : public ::testing::Test {
protected:
    // Runs once before the first test. deb_ is set only if cpack returned 0 and left exactly one
    // .deb in the folder; otherwise it stays null, which is how the tests learn that the build
    // failed.
    static void SetUpTestSuite() {
        out_ = new QTemporaryDir();
        const Outcome built =
            run(QStringLiteral("cpack"),
                {QStringLiteral("--config"), QStringLiteral(KESTROV_BINARY_DIR "/CPackConfig.cmake"),
                 QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), out_->path()});
        buildLog_ = new QString(built.out + built.err);
        const QStringList debs = QDir(out_->path()).entryList({QStringLiteral("*.deb")}, QDir::Files);
        if (built.code == 0 && debs.size() == 1)
            deb_ = new QString(out_->filePath(debs.first()));
    }
    // Deleting out_ also removes the temporary folder with the package in it, so deb_ must not be
    // used after this.
    static void TearDownTestSuite() {
        delete deb_;
        delete buildLog_;
        delete out_;
        deb_ = nullptr;
    }
    // A fatal failure here keeps the test body from running, so the bodies and helpers may
    // dereference deb_ unchecked.
    void SetUp() override { ASSERT_NE(deb_, nullptr) << "no package built:\n" << buildLog_->toStdString(); }

    static QString field(const QString& name) {
        return run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), *deb_, name}).out.trimmed();
    }
    // Unpacks the package into a new root; returns its files relative to it.
    static std::set<std::string> unpack(const QTemporaryDir& root) {
        // dpkg -x only extracts: it runs no maintainer scripts and does not touch the system's
        // package database.
        const Outcome x = run(QStringLiteral("dpkg"), {QStringLiteral("-x"), *deb_, root.path()});
        EXPECT_EQ(x.code, 0) << x.err.toStdString();
        std::set<std::string> files;
        // Hidden files are listed too, so a stray dot file shows up in the comparison. Directories
        // are walked but not returned.
        QDirIterator it(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.insert(QDir(root.path()).relativeFilePath(it.next()).toStdString());
        return files;
    }

    static QTemporaryDir* out_;
    static QString* deb_;
    static QString* buildLog_;
};

QTemporaryDir* Package::out_ = nullptr;
QString* Package::deb_ = nullptr;
QString* Package::buildLog_ = nullptr;

TEST_F(Package, ControlFieldsNameTheProgramAndItsLibraries) {
    EXPECT_EQ(field("Package"), QStringLiteral("kestrov-flasher"));
    EXPECT_EQ(field("Version"), QStringLiteral("0.5.3"));
    // Compared with what dpkg reports for this machine, so the test is not tied to one
    // architecture.
    EXPECT_EQ(field("Architecture"),
              run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")}).out.trimmed());
    EXPECT_EQ(field("Section"), QStringLiteral("electronics"));
    EXPECT_EQ(field("Priority"), QStringLiteral("optional"));
    EXPECT_EQ(field("Maintainer"), QStringLiteral("The Morvent DCC project <kestrov@morvent-dcc.org>"));
    EXPECT_EQ(field("Homepage"), QStringLiteral("https://docs.morvent-dcc.org/kestrov/"));
    EXPECT_TRUE(field("Description")
                    .startsWith(QStringLiteral("firmware flasher for DIY model-railway DCC decoders\n")));

    // What the program links, found from the binary, and the certificate
    // store the HTTPS checks use.
    QStringList depends;
    // Keeps the bare package name of each entry: "libc6 (>= 2.34)" becomes "libc6". The checks
    // below compare whole names, not parts of them.
    for (const QString& entry : field("Depends").split(QLatin1Char(',')))
        depends << entry.trimmed().section(QLatin1Char(' '), 0, 0);
    for (const char* package : {"ca-certificates", "libc6", "libstdc++6", "libqt5core5a", "libqt5gui5",
                                "libqt5widgets5", "libqt5network5", "libqt5serialport5", "libzip4", "zlib1g"})
        EXPECT_TRUE(depends.contains(QLatin1String(package)))
            << package << " missing in " << field("Depends").toStdString();
    // Nothing a test or benchmark needs.
    for (const char* package : {"libgtest-dev", "libbenchmark1debian", "libqt5test5"})
        EXPECT_FALSE(depends.contains(QLatin1String(package))) << package;
}

TEST_F(Package, InstallsTheProgramItsDataAndTheDesktopFiles) {
    QTemporaryDir root;
    const std::set<std::string> files = unpack(root);
    std::set<std::string> expected = {
        "usr/bin/kestrov-flasher",
        "usr/lib/udev/rules.d/70-kestrov-flasher.rules",
        "usr/share/applications/org.morvent_dcc.KestrovFlasher.desktop",
        "usr/share/doc/kestrov-flasher/changelog.gz",
        "usr/share/doc/kestrov-flasher/copyright",
        "usr/share/kestrov-flasher/assets/logo.png",
        "usr/share/lintian/overrides/kestrov-flasher",
        "usr/share/kestrov-flasher/i18n/German.qm",
        "usr/share/man/man1/kestrov-flasher.1.gz",
        "usr/share/metainfo/org.morvent_dcc.KestrovFlasher.metainfo.xml",
    };
    for (int px : {16, 22, 24, 32, 48, 64, 128, 256, 512})
        expected.insert("usr/share/icons/hicolor/" + std::to_string(px) + "x" + std::to_string(px) +
                        "/apps/" + APP_ID + ".png");
#ifdef KESTROV_CLI_NAME
    expected.insert(std::string("usr/bin/") + KESTROV_CLI_NAME);
#endif
    // Equality works both ways: a missing file fails, and so does an extra one. A new install rule
    // needs its path added above.
    EXPECT_EQ(files, expected);

    // Each icon is drawn at its own size.
    for (int px : {16, 48, 512}) {
        // Both %1 places take the size, so 16 gives "16x16".
        const QString icon =
            root.filePath(QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(px).arg(APP_ID));
        QFile file(icon);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The 8 signature bytes are followed by the chunk length and the chunk type, 4 bytes each,
        // which puts the width at offset 16 and the height at 20.
        const QByteArray header = file.read(24); // PNG signature, IHDR: width and height big-endian
        ASSERT_EQ(header.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
        // The bytes 00 00 02 00 give 2 << 8 = 512. Without the uchar casts, a byte of 0x80 or more
        // would be sign-extended where char is signed.
        const auto be32 = [&](int at) {
            return (uchar(header[at]) << 24) | (uchar(header[at + 1]) << 16) | (uchar(header[at + 2]) << 8) |
                   uchar(header[at + 3]);
        };
        EXPECT_EQ(be32(16), px);
        EXPECT_EQ(be32(20), px);
    }
}

TEST_F(Package, UdevRuleLetsTheDesktopUserOpenEachConverterAndKeepsModemManagersAway) {
    QTemporaryDir root;
    unpack(root);
    QFile rules(root.filePath(QStringLiteral("usr/lib/udev/rules.d/70-kestrov-flasher.rules")));
    ASSERT_TRUE(rules.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(rules.readAll()).split(QLatin1Char('\n'));
    for (const auto& [vid, pid] :
         {std::pair<const char*, const char*>{"1a86", "7523"}, {"10c4", "ea60"}, {"0403", "6001"}}) {
        // The two attributes must stand in the rule in this order and with this spacing, since the
        // text is searched as it is.
        const QString match =
            QStringLiteral("ATTRS{idVendor}==\"%1\", ATTRS{idProduct}==\"%2\"").arg(vid, pid);
        bool tty = false;
        // All conditions have to hold on one and the same line, because a udev rule applies its
        // assignments only where its own matches hold.
        for (const QString& line : lines)
            tty = tty || (line.startsWith(QStringLiteral("SUBSYSTEM==\"tty\"")) && line.contains(match) &&
                          line.contains(QStringLiteral("TAG+=\"uaccess\"")) &&
                          line.contains(QStringLiteral("ENV{ID_MM_DEVICE_IGNORE}=\"1\"")));
        EXPECT_TRUE(tty) << vid << ":" << pid;
    }
}

TEST_F(Package, DesktopEntryAndMetadataPassTheirValidators) {
    QTemporaryDir root;
    unpack(root);
    const QString desktop = root.filePath(QStringLiteral("usr/share/applications/%1.desktop").arg(APP_ID));
    QFile entry(desktop);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    // The newlines on both sides make this a whole-line match, so an Exec line with added
    // arguments would fail.
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=kestrov-flasher\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nIcon=%1\n").arg(APP_ID)));
    if (QFile::exists(QStringLiteral("/usr/bin/desktop-file-validate"))) {
        const Outcome valid = run(QStringLiteral("desktop-file-validate"), {desktop});
        EXPECT_EQ(valid.code, 0) << valid.out.toStdString() << valid.err.toStdString();
        // The validator can print warnings and still return 0, so its output has to be empty as
        // well.
        EXPECT_EQ(valid.out.trimmed(), QString()) << valid.out.toStdString();
    }
    // The skip leaves the test at this point, which is why the checks that do not need
    // appstreamcli come before it.
    if (!QFile::exists(QStringLiteral("/usr/bin/appstreamcli")))
        GTEST_SKIP() << "appstreamcli is not installed (scripts/setup installs it)";
    const Outcome valid =
        run(QStringLiteral("appstreamcli"),
            {QStringLiteral("validate"), QStringLiteral("--no-net"),
             root.filePath(QStringLiteral("usr/share/metainfo/%1.metainfo.xml").arg(APP_ID))});
    EXPECT_EQ(valid.code, 0) << valid.out.toStdString();
    EXPECT_FALSE(valid.out.contains(QStringLiteral("W: "))) << valid.out.toStdString();
    EXPECT_FALSE(valid.out.contains(QStringLiteral("I: "))) << valid.out.toStdString();
}

TEST_F(Package, InstalledProgramStartsOffscreenWithItsInstalledCatalogue) {
    // The program fetches the real index at start: inside the sandbox that
    // fails at once without leaving the machine.
    REQUIRE_PRIVATE_NETWORK();
    QTemporaryDir root;
    unpack(root);
    QTemporaryDir tmp;
    // Declared after both folders and so destroyed before them: if an assertion leaves the test
    // early, the QProcess destructor kills the program before its files are removed.
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmp.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), tmp.path());
    // The German locale is what makes the program want German.qm, the catalogue looked for below.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
    env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("de"));
    app.setProcessEnvironment(env);
    app.start(root.filePath(QStringLiteral("usr/bin/kestrov-flasher")), QStringList());
    ASSERT_TRUE(app.waitForStarted(5000));

    // The catalogue is mapped into the process once loaded.
    const QString catalogue = root.filePath(QStringLiteral("usr/share/kestrov-flasher/i18n/German.qm"));
    bool loaded = false;
    // Looks every 100 ms, at most 100 times. The maps file is opened anew on each pass to get the
    // current mappings, and the full path under root is searched, so a catalogue from another
    // installation does not count.
    for (int waited = 0; waited < 10000 && !loaded && app.state() == QProcess::Running; waited += 100) {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(app.processId()));
        loaded = maps.open(QIODevice::ReadOnly) && QString::fromUtf8(maps.readAll()).contains(catalogue);
        if (!loaded)
            QThread::msleep(100);
    }
    EXPECT_TRUE(loaded) << "the installed program did not load " << catalogue.toStdString();
    ASSERT_EQ(app.state(), QProcess::Running) << app.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(10000));
    // A process that SIGTERM simply ended would be reported as CrashExit, so this requires the
    // program to handle the signal and leave by itself.
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << app.readAllStandardError().toStdString();
}

} // namespace
