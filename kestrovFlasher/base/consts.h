#pragma once
// Settings of the application: addresses, supported USB IDs, item roles and
// device kinds. Tests replace the addresses through Environment, never here.
#include <QList>
#include <QPair>
#include <QString>
#include <Qt>

namespace consts {

// Where the decoder project publishes its firmware and support files.
inline const QString UPDATE_REPOSITORY =
    QStringLiteral("https://releases.morvent-dcc.org/kestrov/flashinfo/flash.json");
inline const QString UPDATE_SUPPORTFILES =
    QStringLiteral("https://releases.morvent-dcc.org/kestrov/flashinfo/supportfiles.json");
// A firmware source with this prefix is downloaded; anything else is a path.
inline const QString ALLOWED_PROTO = QStringLiteral("https://");

// The About page credits the authors' site and links the decoder documentation.
inline const QString AUTHOR_URL = QStringLiteral("https://morvent-dcc.org/");
inline const QString DOCUMENTATION_URL = QStringLiteral("https://docs.morvent-dcc.org/kestrov/");

// USB-serial converters found on the decoder boards: (vendor ID, product ID).
inline const QList<QPair<quint16, quint16>> PREFERED_PORTS = {
    {0x1A86, 0x7523}, // CH340
    {0x10C4, 0xEA60}, // CP210x
    {0x0403, 0x6001}, // FT232
};

// Driver pages for the CH34x converter, by platform ("macos", "windows",
// anything else has none). The running platform is chosen by driversUrl().
inline const QString DRIVERS_URL_MACOS =
    QStringLiteral("https://www.wch-ic.com/downloads/CH34XSER_MAC_ZIP.html");
inline const QString DRIVERS_URL_WINDOWS =
    QStringLiteral("https://www.wch-ic.com/downloads/CH341SER_EXE.html");

// UDP port the decoders broadcast their log lines to.
inline constexpr quint16 LOG_PORT = 5514;

// Item data roles of the device list (and of the version box: ROLE_DEVICE
// carries an entry's firmware source there).
inline constexpr int ROLE_DEVICE = Qt::UserRole + 1;
inline constexpr int DATA_NAME = Qt::UserRole + 2;
inline constexpr int DATA_ADDR = Qt::UserRole + 3;
inline constexpr int DATA_INFO = Qt::UserRole + 4;

// Device kinds stored under ROLE_DEVICE.
inline constexpr int TYP_REMOTE = Qt::UserRole + 5;
inline constexpr int TYP_USB = Qt::UserRole + 6;
inline constexpr int TYP_UNKNOWN = Qt::UserRole + 7;

} // namespace consts
