#pragma once
// The support-file batch shared by the USB and the network upload: for each
// address of the support-file index, download the file and hand it to the
// transport, with the progress reports the window shows.
//
// step = 100 / count / 2 (cut off); per file "Downloading {name} ({done}/{count}) ..."
// at the percent so far, then "Uploading ..." one step later, then one more
// step; "Finish" at 100 after the last. An empty list gives "Finish" at once.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

#include "kestrovFlasher/base/channels.h"
#include "kestrovFlasher/net/http.h"

namespace services {

// The file's name on the decoder: the part of its address after the last "/".
QString supportFileName(const QString& url);

struct BatchSteps {
    // Fetches one address (the whole body). Throws net::NetworkError.
    std::function<net::Reply(const QString& url)> download;
    // Hands one file to the decoder. False ends the batch (the transport has
    // said why); a thrown error ends it too, and its text is shown.
    std::function<bool(const QString& name, const QByteArray& content)> send;
};

// Runs the batch. A file whose download fails (no answer, or any status but
// 200) is not sent: "Download fehlgeschlagen!" with the file and the reason,
// at 0 %, and the batch ends.
void runSupportBatch(const ProgressChannel& progress, const QStringList& files, const BatchSteps& steps);

} // namespace services
