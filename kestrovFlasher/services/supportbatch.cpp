/*
 * Walks the list of addresses one file at a time, downloading each into memory and passing it on
 * before the next is fetched. The two transports differ only in the callbacks they supply. The
 * first failure ends the whole batch, and files already sent stay sent.
 */
#include "kestrovFlasher/services/supportbatch.h"

#include <QLoggingCategory>
#include <exception>

#include "kestrovFlasher/base/windowtext.h"

Q_LOGGING_CATEGORY(lcBatch, "kestrovFlasher.services.supportbatch")

namespace services {

QString supportFileName(const QString& url) {
    // Without a slash lastIndexOf gives -1 and the whole text is the name; an address ending in a
    // slash gives an empty name, which the batch refuses.
    return url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
}

void runSupportBatch(const ProgressChannel& progress, const QStringList& files, const BatchSteps& steps) {
    const int count = files.size();
    if (count == 0) {
        progress(WindowText::tr("Finish"), 100);
        return;
    }
    // Integer division: 3 files give 33 / 2 = 16, so the reports run 0, 16, 32 up to 80 before the
    // final 100. From 51 files on the step is 0.
    const int step = 100 / count / 2;
    int percent = 0;
    int done = 0;
    for (const QString& url : files) {
        const QString name = supportFileName(url);
        // Captures by reference, so it shows percent and done as they are at the call; percent
        // must be raised before the upload report.
        const auto report = [&](const char* text) {
            progress(WindowText::tr(text)
                         .replace(QLatin1String("{filename}"), name)
                         .replace(QLatin1String("{idx}"), QString::number(done))
                         .replace(QLatin1String("{count}"), QString::number(count)),
                     percent);
        };
        const auto failed = [&](const QString& why) {
            qCWarning(lcBatch).noquote() << "Support file" << url << "failed:" << why;
            progress(WindowText::tr("Download fehlgeschlagen!") + QLatin1Char(' ') + why, 0);
        };
        // The macro marks the text for translation, because tr() inside report sees only a
        // variable.
        report(QT_TRANSLATE_NOOP("MainWindow", "Downloading {filename} ({idx}/{count}) ..."));
        if (name.isEmpty()) {
            failed(WindowText::tr("The support file address %1 names no file.").arg(url));
            return;
        }
        net::Reply reply;
        try {
            reply = steps.download(url);
        } catch (const std::exception& e) {
            failed(WindowText::tr("%1: %2").arg(name, QString::fromUtf8(e.what())));
            return;
        }
        if (reply.status != 200) {
            failed(WindowText::tr("%1: the server answered HTTP %2 %3.")
                       .arg(name)
                       .arg(reply.status)
                       .arg(reply.reason));
            return;
        }
        percent += step;
        report(QT_TRANSLATE_NOOP("MainWindow", "Uploading {filename} ({idx}/{count}) ..."));
        try {
            // No report here, as it would replace the reason the transport has already shown.
            if (!steps.send(name, reply.body))
                return;
        } catch (const std::exception& e) {
            qCWarning(lcBatch).noquote() << "Upload of" << name << "failed:" << e.what();
            progress(WindowText::tr("Upload fehlgeschlagen") + QLatin1Char(' ') +
                         WindowText::tr("%1: %2").arg(name, QString::fromUtf8(e.what())),
                     0);
            return;
        }
        percent += step;
        ++done;
    }
    progress(WindowText::tr("Finish"), 100);
}

} // namespace services
