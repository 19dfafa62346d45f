#pragma once
// The main window: start-up, translation, identification, and the shared
// status/progress channels every operation reports through. The handlers of
// each concern live in their own MainWindow_*.cpp file; they stay thin and
// call the units of kestrovFlasher/ that do the work.
#include <QLocale>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>
#include <QTranslator>
#include <QFileDialog>
#include <functional>
#include <memory>
#include <optional>

#include "kestrovFlasher/Environment.h"
#include "kestrovFlasher/PortInfo.h"
#include "kestrovFlasher/ServiceInfo.h"
#include "kestrovFlasher/devicelist.h"
#include "kestrovFlasher/FirmwareListThread.h"
#include "kestrovFlasher/QuickThread.h"
#include "romlink/ESPLoader.h"
#include "ui_mainwindow.h"

class QApplication;
class LogListenerThread;
class PortDetectThread;
class ZeroconfDiscoveryThread;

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

    const Environment& environment() const { return env_; }
    const QTranslator* catalogue() const { return translator; }
    QString cacheDirectory() const { return cachedir.path(); }

    // The status/progress channels. Plain methods, not slots: their names
    // would otherwise look like auto-connected handlers of a widget "work".
    void on_work_update(const QString& text, int percent);
    void on_work_error(const QString& message);
    void show_global_message(const QString& title, const QString& message);

signals:
    void uploadProgress(const QString& text, int percent);
    void errorSignal(const QString& message);

public slots:

    // ---- device list and watchers --------------------------------------
    void on_discoveryList_itemSelectionChanged();
    void on_discoveryRefreshButton_clicked();

public:
    // Not slots: their names would look like handlers of widgets.
    void populate_boards(const PortList& ports);
    void discovery_start();
    void on_zeroconf_discovered(const QString& name, const QString& address, const ServiceInfo& info);
    void enableDiscoveryButton(int kind);
    void on_logmessage_received(const QString& message, const QString& senderIp);

    PortDetectThread* portWatcher() const;
    ZeroconfDiscoveryThread* discovery() const;
    LogListenerThread* logListener() const;

public slots:

    // ---- firmware sources -----------------------------------------------
    // Appends one entry per build and clears the status bar.
    void populate_versions(const QList<FirmwareEntry>& entries);
    // Asks for a local firmware file and puts it on top of the version box.
    void on_fileopenButton_clicked();

    // ---- flash and erase jobs -------------------------------------------
    void on_flashButton_clicked();
    void on_eraseButton_clicked();

public:
    // Job bodies (each runs on its own thread, see flashJob()/eraseJob()).
    void flash_board(ProgressChannel progress, QString device, QString binary_uri, int baudrate);
    void erase_board(ProgressChannel progress, QString device, int baudrate);
    // One launcher per job method; running() tells whether its last job runs.
    static JobLauncher<MainWindow, ProgressChannel, QString, QString, int>& flashJob();
    static JobLauncher<MainWindow, ProgressChannel, QString, int>& eraseJob();
    // What the bootloader link gets from this window: its clock and stubs.
    romlink::LinkContext linkContext() const;
    // The address of the first selected device row, and its kind.
    QString selectedDevice(int* kind = nullptr) const;
    // Waits for running flash and erase jobs: a job thread is the window's
    // child and must not be destroyed while it runs.
    void waitForJobs();

private:
    Environment env_;
    QApplication* app;
    QTranslator* translator;
    QTemporaryDir cachedir;  // per-run download cache, removed with the window

    // ---- device list and watchers: members -------------------------------
    void startPortWatcher();
    void startLogListener();
    // Stops the watchers with a short bounded wait each (window going).
    void stopWatchers();

    PortDetectThread* port_detect = nullptr;
    QPointer<ZeroconfDiscoveryThread> zeroconf_discovery;  // the current one
    LogListenerThread* logger = nullptr;
    bool boards_detected = false;
    QString drivers_url = devicelist::driversUrl();

    // ---- firmware sources: members ----------------------------------------
public:
    using OpenFileDialog = std::function<QString(QWidget* parent, const QString& caption, const QString& dir,
                                                 const QString& filter, QFileDialog::Options options)>;
    // The file dialog call (tests put their own in).
    OpenFileDialog openFileDialog = [](QWidget* parent, const QString& caption, const QString& dir,
                                       const QString& filter, QFileDialog::Options options) {
        return QFileDialog::getOpenFileName(parent, caption, dir, filter, nullptr, options);
    };
    // The firmware source the version box stands for, or nothing (the
    // status bar then says why).
    std::optional<QString> resolve_binary_uri();
    // The cached local copy of an https:// source; safe on any thread.
    QString cache_download(const ProgressChannel& progress, const QString& binary_uri) const;
    const FirmwareListThread* firmwareListThread() const { return firmware_list.get(); }

private:
    void startFirmwareList();
    std::unique_ptr<FirmwareListThread> firmware_list;
};
