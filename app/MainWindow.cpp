/*
 * Brings the main window up and takes it down again. The constructor loads the form, fills gaps in
 * the environment with Qt's own dialogs, creates the serial monitor and device list, installs the
 * translation and then starts the watchers. The order matters: the device list takes the status
 * bar pointer, and discovery goes through the device list. Progress, errors and refusals all end
 * in the one status bar, so a remembered refusal text decides what may be cleared from it. The
 * destructor ends the jobs before the members they depend on go.
 */
#include "app/MainWindow.h"
#include "app/devicelistcontroller.h"
#include "app/fittext.h"
#include "app/serialmonitorpanel.h"
#include "app/statusline.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDate>
#include <QDesktopServices>
#include <QFileDialog>
#include <QIcon>
#include <QInputDialog>
#include <QMetaEnum>
#include <QPixmap>
#include <QStyle>
#include <QTimer>

namespace {
// How often the USB device list is looked at for converters without port.
constexpr int CONVERTER_CHECK_MS = 2000;
} // namespace

#include "kestrovFlasher/base/buildid.h"
#include "kestrovFlasher/base/consts.h"
#include "kestrovFlasher/base/logging.h"
#include "kestrovFlasher/base/resources.h"
#include "kestrovFlasher/firmware/FirmwareListThread.h"

MainWindow::MainWindow(QApplication* application, Environment env)
    : QMainWindow(nullptr), env_(std::move(env)), app(application), translator(nullptr) {
    setWindowFlags(Qt::Dialog);

    setupUi(this);
    // Advice can be long: the bar shortens it and shows it whole as tool tip.
    auto* bar = new ElidingStatusBar(this);
    bar->setObjectName(statusbar->objectName());
    setStatusBar(bar); // deletes the form's plain bar
    // The form's pointer must follow the swap: the messages below go through it, and
    // setupDeviceList hands it to the controller.
    statusbar = bar;
    // The form names the logo relative to its own folder; the running
    // program finds it in its resource directory instead.
    const QString logo = resourceFile(QStringLiteral("assets/logo.png"));
    setWindowIcon(QIcon(logo));
    label_6->setPixmap(QPixmap(logo));
    // A function the caller already put into the environment is kept; the Qt dialogs here and
    // below fill only empty ones.
    if (!env_.openFileDialog)
        env_.openFileDialog = [](const Environment::FileDialogRequest& request) {
            return QFileDialog::getOpenFileName(
                request.parent, request.caption, request.dir, request.filter, nullptr,
                request.nativeDialog ? QFileDialog::Options() : QFileDialog::DontUseNativeDialog);
        };

    if (!env_.saveFileDialog)
        env_.saveFileDialog = [](const Environment::FileDialogRequest& request) {
            QFileDialog dialog(request.parent, request.caption, request.dir, request.filter);
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setFileMode(QFileDialog::AnyFile);
            // A name typed without an extension gets this one: "log" with the suffix "csv" comes
            // back as "log.csv".
            dialog.setDefaultSuffix(request.defaultSuffix);
            dialog.setOption(QFileDialog::DontUseNativeDialog, !request.nativeDialog);
            if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
                return QString();
            return dialog.selectedFiles().first();
        };
    if (!env_.askText)
        env_.askText = [](QWidget* parent, const QString& title, const QString& label) {
            // No ok flag is asked for, so a cancelled dialog and an empty entry both come back as
            // an empty string.
            return QInputDialog::getText(parent, title, label);
        };
    if (!env_.openUrl)
        env_.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    setupSerialMonitor();
    setupDeviceList();

    translator = new QTranslator(this);
    i18n_init(QLocale::system());

    // Set after i18n_init so that the text is already translated; populate_versions clears it when
    // the entries arrive.
    statusbar->showMessage(tr("Loading firmware list..."));

    versionBox->clear();
    // A refusal stays only until the user changes what it was about.
    connect(versionBox, &QComboBox::editTextChanged, this, &MainWindow::clearRefusal);
    connect(versionBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &MainWindow::clearRefusal);
    startFirmwareList();

    // No device is chosen yet, so the flash and remote pages start disabled.
    enableDiscoveryButton(consts::TYP_UNKNOWN);
    startPortWatcher();
    discovery_start();

    globalMessage->hide();

    // Emissions from a job's thread are queued to the window's thread by Qt's automatic
    // connection, so the widgets are touched only there.
    connect(this, &MainWindow::uploadProgress, this, &MainWindow::on_work_update);
    connect(this, &MainWindow::errorSignal, this, &MainWindow::on_work_error);

    if (!cachedir.isValid())
        qCWarning(lcMain) << "Cannot create the download cache directory:" << cachedir.errorString();

    setupLogTable();
    startLogListener();

    // Without a sysfs root there is no timer. The timer is the window's child and outlives
    // devices_, but Qt drops the connection when the controller is destroyed.
    if (!env_.sysfsRoot.isEmpty()) {
        auto* converterCheck = new QTimer(this);
        connect(converterCheck, &QTimer::timeout, devices_.get(), &DeviceListController::checkConverters);
        converterCheck->start(CONVERTER_CHECK_MS);
    }

    addIcon(fileopenButton, QStringLiteral("SP_FileDialogStart"));
    addIcon(discoveryRefreshButton, QStringLiteral("SP_BrowserReload"));
}

// All this happens in the body because the members are destroyed after it: the jobs were given the
// path of cachedir, whose folder must stay until they have ended.
MainWindow::~MainWindow() {
    waitForJobs();
    monitor_->release();
    stopWatchers();
    if (app && translator)
        app->removeTranslator(translator);
}

QString MainWindow::version() {
    return QStringLiteral("0.5.3");
}

QString MainWindow::build_id() {
    return formatBuildId(version(), buildRecord(), QDate::currentDate());
}

// Can be called again for another language: the one translator is taken out, reloaded and
// installed anew, so it is never installed twice. The catalogue is named after the English
// language name without the country, so a de_AT locale loads "i18n/German.qm".
void MainWindow::i18n_init(const QLocale& locale) {
    app->removeTranslator(translator);
    const QString language = QLocale::languageToString(locale.language());
    // A language without catalogue leaves the translator empty: texts stay as written.
    (void)translator->load(resourceFile(QStringLiteral("i18n/%1.qm").arg(language)));
    app->installTranslator(translator);
    retranslateUi();
}

void MainWindow::retranslateUi() {
    // Puts the raw texts with their placeholders back first. Without this a second call would find
    // no "{version}" left to replace.
    Ui_MainWindow::retranslateUi(this);
    setWindowTitle(windowTitle().replace(QStringLiteral("{version}"), version()));
    buildLabel->setText(buildLabel->text().replace(QStringLiteral("{build_id}"), build_id()));
    label_8->setText(label_8->text()
                         .replace(QStringLiteral("{author_url}"), consts::AUTHOR_URL)
                         .replace(QStringLiteral("{documentation_url}"), consts::DOCUMENTATION_URL));
    // Comes last, when the labels hold the texts of the current language.
    fitTextsToFixedGeometry(flashTab);
    fitTextsToFixedGeometry(remoteTab);
}

// Finds the icon by its enumerator name at run time, so a misspelt name shows up only as a warning
// in the log and the widget stays as it was.
void MainWindow::addIcon(QWidget* widget, const QString& pixmapName) {
    const QMetaEnum pixmaps = QMetaEnum::fromType<QStyle::StandardPixmap>();
    bool known = false;
    const int value = pixmaps.keyToValue(pixmapName.toLatin1().constData(), &known);
    auto* button = qobject_cast<QAbstractButton*>(widget);
    if (!known || !button) {
        qCWarning(lcMain) << "No standard icon" << pixmapName << "for" << widget;
        return;
    }
    button->setIcon(style()->standardIcon(static_cast<QStyle::StandardPixmap>(value)));
}

void MainWindow::on_work_update(const QString& text, int percent) {
    statusbar->showMessage(text);
    progressBar->setValue(percent);
}

// The progress bar is left alone and keeps the last percentage reached before the error.
void MainWindow::on_work_error(const QString& message) {
    statusbar->showMessage(message);
}

void MainWindow::showRefusal(const QString& text) {
    statusbar->showMessage(text);
    refusal_ = text;
}

void MainWindow::clearRefusal() {
    // Clears the bar only while it still shows the refusal. If a progress text has replaced "No
    // version selected." in the meantime, that text stays and only the memory of the refusal is
    // dropped.
    if (!refusal_.isEmpty() && statusbar->currentMessage() == refusal_)
        statusbar->clearMessage();
    refusal_.clear();
}

// The area stays visible until the device list's hintHidden signal hides it.
void MainWindow::show_global_message(const QString& title, const QString& message) {
    globalMessageTitle->setText(title);
    globalMessageText->setText(message);
    globalMessage->show();
}
