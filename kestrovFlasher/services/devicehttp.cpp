/*
 * Builds HTTP URLs from a host name or IP address and sends uploads and requests to them. Device
 * URLs all pass through hostUrl, which throws net::NetworkError for an unusable address before a
 * request is made. A batch reuses uploadFile for each file it sends.
 */
#include "kestrovFlasher/services/devicehttp.h"

#include <QHostAddress>

#include "kestrovFlasher/base/windowtext.h"
#include "kestrovFlasher/services/supportbatch.h"

namespace services {

net::HttpSettings guiThreadSettings(net::HttpSettings settings) {
    settings.connectTimeoutMs = GUI_CONNECT_TIMEOUT_MS;
    settings.idleTimeoutMs = GUI_IDLE_TIMEOUT_MS;
    return settings;
}

namespace {

QUrl hostUrl(const QString& address) {
    QUrl url;
    const QHostAddress ip(address);
    if (ip.protocol() == QAbstractSocket::IPv6Protocol) {
        // Bracketed; a zone id (link-local scope) is written "%25zone".
        url = QUrl(
            QStringLiteral("http://[%1]").arg(ip.toString().replace(QLatin1Char('%'), QLatin1String("%25"))),
            QUrl::StrictMode);
    } else {
        url.setScheme(QStringLiteral("http"));
        // A host name gives a null QHostAddress and is used as written. Strict mode leaves the
        // host empty if the text is not valid, which the check below catches.
        url.setHost(ip.isNull() ? address : ip.toString(), QUrl::StrictMode);
    }
    if (!url.isValid() || url.host().isEmpty())
        throw net::NetworkError(WindowText::tr("\"%1\" is no address of a decoder.").arg(address));
    return url;
}

} // namespace

QString deviceUrl(const QString& address, const QString& pathAndQuery) {
    // The path is appended as it stands, so it must begin with a slash and already be
    // percent-encoded.
    return hostUrl(address).toString(QUrl::FullyEncoded) + pathAndQuery;
}

QUrl startPageUrl(const QString& address) {
    return hostUrl(address);
}

net::Reply uploadFile(const QString& address, const QString& fieldName, const QString& fileName,
                      const QByteArray& content, const net::HttpSettings& settings) {
    return net::postFile(deviceUrl(address, UPLOAD_PATH), fieldName, fileName, content, settings);
}

net::Reply enableLogging(const QString& address, const net::HttpSettings& settings) {
    return net::get(deviceUrl(address, LOGGING_PATH), settings);
}

void uploadFilesRemote(const ProgressChannel& progress, const QString& address, const QStringList& files,
                       const net::HttpSettings& settings) {
    // The steps capture the arguments by reference and must not be used after this call returns.
    BatchSteps steps;
    steps.download = [&](const QString& url) { return net::get(url, settings); };
    steps.send = [&](const QString& name, const QByteArray& content) {
        // The file name doubles as the form field name. The reply is not examined, so only an
        // exception keeps this step from reporting true.
        uploadFile(address, name, name, content, settings);
        return true;
    };
    runSupportBatch(progress, files, steps);
}

QString unreachableText(const QString& address, const QString& why) {
    // Both values go into one arg call, so a "%2" inside an address such as fe80::1%2 is not taken
    // for a placeholder.
    return WindowText::tr(
               "The decoder at %1 does not answer: %2 Check that it is switched on and in the same network.")
        .arg(address, why);
}

} // namespace services
