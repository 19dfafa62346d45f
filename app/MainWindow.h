#pragma once
// The main window: start-up, translation, identification, and the shared
// status/progress channels every operation reports through. The handlers of
// each concern live in their own MainWindow_*.cpp file; they stay thin and
// call the units of kestrovFlasher/ that do the work:
//   MainWindow.cpp           construction, translation, status channels
//   MainWindow_watchers.cpp  start and stop of every watcher thread
//   MainWindow_devices.cpp   the device list (forwards to DeviceListController)
//   MainWindow_firmware.cpp  the version box and file pick
//   MainWindow_flash.cpp     the flash and erase buttons and their jobs
//   MainWindow_log.cpp       the log table
//   MainWindow_services.cpp  support and config files (USB and network),
//                            remote logging, start page, serial monitor
//                            (forwards to SerialMonitorPanel)
#include <QLocale>
#include <QMainWindow>
#include <QSet>
#include <QString>
#include <QTemporaryDir>
#include <QTranslator>
#include <memory>
#include <optional>

#include "kestrovFlasher/base/QuickThread.h"
#include "kestrovFlasher/devices/PortInfo.h"
#include "kestrovFlasher/environment/Environment.h"
#include "kestrovFlasher/firmware/firmwareindex.h"
#include "kestrovFlasher/net/mdns/ServiceInfo.h"
#include "kestrovFlasher/services/serialmonitor.h"
#include "romlink/LinkContext.h"
#include "ui_mainwindow.h"

class DeviceListController;
class QApplication;
class QMenu;
class QSerialPort;
class FirmwareListThread;
class LogListenerThread;
class LogTableModel;
class PortDetectThread;
class SerialMonitorPanel;
class ZeroconfDiscoveryThread;
namespace flashjobs {
struct JobContext;
}

class MainWindow : public QMainWindow, public Ui_MainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QApplication* app, Environment env = Environment::production());
    ~MainWindow() override;

    static QString version();
    static QString build_id();

    void i18n_init(const QLocale& locale);
    // Applies the form's texts through the installed catalogue, then fills
    // the placeholders of the title, the build label and the About text.
    void retranslateUi();
    void addIcon(QWidget* widget, const QString& pixmapName);

signals:
    // The progress and error channels; any thread may emit them.
    void uploadProgress(const QString& text, int percent);
    void errorSignal(const QString& message);

    // ---- slots: widget handlers, connected by name -------------------------
public slots:
    // device list
    void on_discoveryList_itemSelectionChanged();
    void on_discoveryRefreshButton_clicked();
    // firmware sources: appends one entry per build and clears the status bar
    void populate_versions(const QList<FirmwareEntry>& entries);
    void on_fileopenButton_clicked();
    // flash and erase
    void on_flashButton_clicked();
    void on_eraseButton_clicked();
    // support and config files over USB (the board's debug mode)
    void on_uploadSupportFiles_clicked();
    void on_uploadConfigFile_clicked();
    // the decoder over the network
    void on_uploadSupportRemote_clicked();
    void on_uploadConfigRemote_clicked();
    void on_enableLoggingButton_clicked();
    void on_discoveryBrowser_clicked();
    // serial monitor
    void on_serialConnectButton_clicked(bool checked);
    void on_serialSendButton_clicked();
    void on_serialOutText_returnPressed();
    void receive();

    // ---- window operations (plain methods: their names would otherwise look
    // like handlers of widgets) --------------------------------------------
public:
    void on_work_update(const QString& text, int percent);
    void on_work_error(const QString& message);
    void show_global_message(const QString& title, const QString& message);
    // A button's refusal in the status bar. It goes again as soon as the user
    // changes what it was about (the version box, the selected device) or
    // starts another action, so the next press is never mistaken for one
    // that did nothing.
    void showRefusal(const QString& text);
    void clearRefusal();

    void populate_boards(const PortList& ports);
    void discovery_start();
    void putManualDecoder(const QString& address);
    void on_zeroconf_discovered(const QString& name, const QString& address, const ServiceInfo& info);
    void enableDiscoveryButton(int kind);
    // A supported converter without serial port (sysfs): the driver-hint
    // area says why and what to do, until a board is listed or it is gone.
    // The port list does not change when such a converter is plugged in, so
    // a timer looks as well (checkConverters).
    void updateConverterHint(bool boardsListed);
    void checkConverters();
    // The device list's context menu (deleted when closed), and its entry
    // that adds a decoder by address: asks for it, checks that the decoder
    // answers HTTP, and lists it for this run (also after a refresh).
    QMenu* deviceListMenu();
    void addDecoderByAddress();
    bool addDecoderAt(const QString& typed);
    // Adds one line on top of the log table (the listener's batches come
    // through on_logs_pending).
    void on_logmessage_received(const QString& message, const QString& senderIp);
    void on_logs_pending();
    // The log table's context menu for a point of its viewport (deleted
    // when closed): copy the row there or all rows (the table selects
    // nothing), save as CSV, clear.
    QMenu* logTableMenu(const QPoint& at);
    void copyLogRows(const QList<QStringList>& rows);
    bool saveLogTable();
    void clearLogTable();

    // The serial monitor's context menu (deleted when closed): the output
    // area's own entries (copy, select all), then clear, save, timestamps,
    // pause auto-scroll and the baud rate.
    QMenu* monitorMenu();
    void clearMonitor();
    // Shows what the monitor's port holds (nothing for a port that is not the monitor's).
    void readMonitorPort(QSerialPort* port);
    bool saveMonitor();
    // Received lines get the time they arrived in front, from now on.
    void setMonitorTimestamps(bool on);
    // The output area stays where it is while lines arrive; off again, it
    // goes to the newest line.
    void setMonitorScrollPaused(bool paused);
    // The rate of the next connect, and of the open port at once.
    void setMonitorBaud(int baud);
    int monitorBaud() const;
    // The lines the output area shows, top to bottom.
    QStringList monitorLines() const;

    // The firmware source the version box stands for, or nothing (the
    // status bar then says why).
    std::optional<QString> resolve_binary_uri();
    // Removes the entries that typing the refused text added to the box.
    void forgetRefusedPath(const QString& typed);
    // The address of the first selected device row, and its kind.
    QString selectedDevice(int* kind = nullptr) const;

    // ---- job bodies: each runs on its own thread -----------------------------
    // One-line forwarders to the flash units; the context is built on the GUI
    // thread by the button, so a job reads no window state.
    void flash_board(ProgressChannel progress, QString device, QString binary_uri,
                     std::shared_ptr<const flashjobs::JobContext> context);
    void erase_board(ProgressChannel progress, QString device,
                     std::shared_ptr<const flashjobs::JobContext> context);
    // One launcher per job method; running() tells whether its last job runs.
    using FlashLauncher = JobLauncher<MainWindow, ProgressChannel, QString, QString,
                                      std::shared_ptr<const flashjobs::JobContext>>;
    using EraseLauncher =
        JobLauncher<MainWindow, ProgressChannel, QString, std::shared_ptr<const flashjobs::JobContext>>;
    static FlashLauncher& flashJob();
    static EraseLauncher& eraseJob();
    // The support-file batches (no error channel: they report every failure
    // through the progress channel themselves).
    void uploadFilesUSB(ProgressChannel progress, QString device, QStringList files, net::HttpSettings http);
    void uploadFilesRemote(ProgressChannel progress, QString ip, QStringList files, net::HttpSettings http);
    using SupportLauncher = JobLauncher<MainWindow, ProgressChannel, QString, QStringList, net::HttpSettings>;
    static SupportLauncher& usbSupportJob();
    static SupportLauncher& remoteSupportJob();
    // One file through the board's debug mode; status texts go to errorSignal.
    // Safe on any thread. False on a refusal or silence; throws when the port
    // cannot be opened.
    bool upload(const QString& device, const QByteArray& content, qint64 size, const QString& filename);
    // What a job gets from this window: cache folder, HTTP settings, link.
    flashjobs::JobContext jobContext() const;
    // Waits for running jobs: a job thread is the window's child and must not
    // be destroyed while it runs.
    void waitForJobs();

    // ---- test access ------------------------------------------------------------
    const Environment& environment() const { return env_; }
    const QTranslator* catalogue() const { return translator; }
    QString cacheDirectory() const { return cachedir.path(); }
    PortDetectThread* portWatcher() const;
    ZeroconfDiscoveryThread* discovery() const;
    LogListenerThread* logListener() const;
    LogTableModel* logModel() const;
    const FirmwareListThread* firmwareListThread() const;
    QSerialPort* serialMonitorPort() const;
    // Received bytes of the monitor that wait for their line end.
    QByteArray monitorPending() const;

    // ---- private state ------------------------------------------------------------
private:
    // Watchers (MainWindow_watchers.cpp): started with the window, stopped
    // with a short bounded wait each when it goes.
    void startFirmwareList();
    void startPortWatcher();
    void startLogListener();
    // The log table's model, columns and rows (MainWindow_log.cpp).
    void setupLogTable();
    void stopWatchers();

    Environment env_;
    QApplication* app;
    QTranslator* translator;
    QTemporaryDir cachedir; // per-run download cache, removed with the window

    PortDetectThread* port_detect = nullptr;
    LogListenerThread* logger = nullptr;
    LogTableModel* log_model = nullptr; // child of the window
    std::unique_ptr<FirmwareListThread> firmware_list;
    QString refusal_; // the refusal the status bar shows, if any

    // The device list and the serial monitor own their state. Declared after
    // env_, which the list reads, they are destroyed before it; their
    // widgets are the window's children and outlive them.
    void setupDeviceList();
    void setupSerialMonitor();
    std::unique_ptr<DeviceListController> devices_;
    std::unique_ptr<SerialMonitorPanel> monitor_;

    // Services (MainWindow_services.cpp).
    // True (and the status bar says so) while the monitor holds the device's port.
    bool refuseWhileMonitorHolds(const QString& device);
    // The support-file index for a batch, or nothing (the status bar says why).
    std::optional<QStringList> fetchSupportFiles();
    // The configuration file the user picks (empty: cancelled).
    QString pickConfigFile();
    // Marks a button's blocking request as running; false (and the status
    // bar says so) when one already runs.
    class BusyButton;
    QSet<QObject*> busyButtons_;

    // Asks where to save (proposing name in the folder of this run's last
    // save) and writes the file whole; the status bar says how it went.
    bool saveExport(const QString& caption, const QString& name, const QString& filter, const QString& suffix,
                    const QByteArray& content);
    QString lastSaveFolder_;
};
