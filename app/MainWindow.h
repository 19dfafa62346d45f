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
#include <memory>

#include "kestrovFlasher/Environment.h"
#include "ui_mainwindow.h"

class QApplication;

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

    // ---- firmware sources -----------------------------------------------

    // ---- flash and erase jobs -------------------------------------------

private:
    Environment env_;
    QApplication* app;
    QTranslator* translator;
    QTemporaryDir cachedir;  // per-run download cache, removed with the window

    // ---- device list and watchers: members -------------------------------

    // ---- firmware sources: members ----------------------------------------
};
