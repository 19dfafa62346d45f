#pragma once
// Everything a test must be able to replace, handed to MainWindow in one
// value. The defaults are the product's: the real index addresses, the
// machine's serial ports, the system clock. The product itself reads no
// environment variable or option for any of these.
#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <functional>
#include <optional>

class QUrl;
class QWidget;

#include "kestrovFlasher/base/consts.h"
#include "kestrovFlasher/devices/PortInfo.h"
#include "kestrovFlasher/net/http.h"
#include "romlink/Clock.h"
#include "romlink/StubImage.h"
#include "romlink/LinkContext.h"

struct Environment {
    QString updateRepository = consts::UPDATE_REPOSITORY;
    QString updateSupportFiles = consts::UPDATE_SUPPORTFILES;
    // Trusted in addition to the system store (a test CA).
    QList<QSslCertificate> extraCaCertificates;
    quint16 logPort = consts::LOG_PORT;
    // Lists the serial ports; the default enumerates the machine's ports.
    std::function<PortList()> enumeratePorts;
    // Where the system's USB device list is (the driver hint looks for
    // converters without serial port there); empty: no such look.
    QString sysfsRoot = QStringLiteral("/sys");
    // A cheap check whether the ports may have changed (see PortDetectThread);
    // empty, the watcher enumerates every second.
    std::function<std::optional<QByteArray>()> portsChangeProbe;
    // Flasher stub images by chip family; the default is the built-in set.
    romlink::StubProvider stubImages;
    // Time of the bootloader link.
    romlink::ClockPtr linkClock;

    // Asks for a file to open (the window's file pick); empty, the window
    // uses Qt's file dialog. Tests put their own in.
    struct FileDialogRequest {
        QWidget* parent = nullptr;
        QString caption;
        QString dir;  // the folder to start in; for a save, the proposed file
        QString filter;
        // For a save: added to a name typed without suffix (before the
        // dialog asks whether to replace an existing file).
        QString defaultSuffix;
        bool nativeDialog = false;  // false: Qt's own dialog, the same on every desktop
    };
    std::function<QString(const FileDialogRequest& request)> openFileDialog;
    // Asks where to save a file (the monitor's lines, the log as CSV); empty
    // when cancelled. Empty, the window uses Qt's file dialog, which asks
    // before it replaces a file.
    std::function<QString(const FileDialogRequest& request)> saveFileDialog;
    // Asks for one line of text (the address of a decoder to add); empty
    // when cancelled. Empty, the window uses Qt's input dialog.
    std::function<QString(QWidget* parent, const QString& title, const QString& label)> askText;
    // The port of the decoders' web server (their start page, the upload).
    quint16 decoderHttpPort = 80;
    // Opens an address in the desktop's browser; empty, the window uses
    // QDesktopServices. Tests put their own in (no browser starts).
    std::function<bool(const QUrl& url)> openUrl;

    // What the HTTP helpers get from this environment.
    net::HttpSettings http() const;
    // What the bootloader link gets: its clock and the stub images.
    romlink::LinkContext link() const;

    // The production environment, with every default filled in.
    static Environment production();
};
