#pragma once
// The device list: USB boards from the port watcher, decoders from the
// network discovery (the controller runs the current one and restarts it
// with each rebuild of the list), decoders added by address, the selection,
// and the hints about boards that cannot be listed. The window's handlers
// of the list forward here; the controller reports through the status bar
// it is given, and through its signals for what belongs to the window (the
// refusal, the message area above the list).
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "kestrovFlasher/devices/PortInfo.h"
#include "kestrovFlasher/net/mdns/ServiceInfo.h"

class QMenu;
class QStatusBar;
class QTableWidget;
class QWidget;
class ZeroconfDiscoveryThread;
struct Environment;

class DeviceListController : public QObject {
    Q_OBJECT

public:
    struct Widgets {
        QTableWidget* list = nullptr;
        QStatusBar* status = nullptr;
        QWidget* dialogParent = nullptr; // of the question for a decoder's address
    };

    // The environment must outlive the controller.
    DeviceListController(const Widgets& widgets, const Environment& env, QObject* parent = nullptr);

    // The port watcher's report: the USB rows follow it, network rows stay.
    void mergePorts(const PortList& ports);
    // A discovery's report. A report from a discovery other than the
    // current one (a refresh has replaced it) is dropped; from is null for a
    // report that comes from no discovery.
    void mergeDiscovered(const QObject* from, const QString& name, const QString& address,
                         const ServiceInfo& info);
    // Empties the list and starts a new discovery; the decoders added by
    // address come back at once.
    void restartDiscovery();
    // The current discovery; the caller that takes it ends it.
    ZeroconfDiscoveryThread* discovery() const;
    ZeroconfDiscoveryThread* takeDiscovery();

    // A supported converter without serial port (sysfs): the message area
    // says why and what to do, until a board is listed or it is gone. The
    // port list does not change when such a converter is plugged in, so a
    // timer looks as well (checkConverters).
    void updateConverterHint(bool boardsListed);
    void checkConverters();

    // The list's context menu (deleted when closed), and its entry that adds
    // a decoder by address: asks for it, checks that the decoder answers
    // HTTP, and lists it for this run (also after a refresh).
    QMenu* menu();
    void addDecoderByAddress();
    bool addDecoderAt(const QString& typed);
    void putManualDecoder(const QString& address);

    // The address of the first selected row, and its kind.
    QString selected(int* kind = nullptr) const;

signals:
    // The user has started something here: a refusal in the status bar is
    // about something else now.
    void actionStarted();
    // A refusal of what the user asked for, until they change it.
    void refused(const QString& text);
    // The message area above the list: a hint about the boards, and its end.
    void hintShown(const QString& title, const QString& text);
    void hintHidden();

private:
    Widgets w_;
    const Environment& env_;
    QPointer<ZeroconfDiscoveryThread> discovery_; // the current one
    bool boardsDetected_ = false;
    bool converterHintShown_ = false;
    QStringList manualDecoders_; // addresses of decoders added by hand
    QString driversUrl_;
};
