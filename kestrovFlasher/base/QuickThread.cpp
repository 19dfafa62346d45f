#include "kestrovFlasher/base/QuickThread.h"

#include <chrono>
#if defined(__GNUG__)
#include <cxxabi.h>
#endif
#include <exception>
#include <memory>
#include <typeinfo>

Q_LOGGING_CATEGORY(lcUtils, "kestrovFlasher.utils")

namespace {

// The readable name of an exception's type, where the compiler's ABI offers
// demangling; the raw name elsewhere.
QString typeName(const std::type_info& type) {
#if defined(__GNUG__)
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : type.name());
#else
    return QString::fromUtf8(type.name());
#endif
}

} // namespace

QuickThread::QuickThread(QObject* parent, Body body, TextChannel errorChannel)
    : QThread(parent), body_(std::move(body)), errorChannel_(std::move(errorChannel)) {}

QuickThread::~QuickThread() = default;

void QuickThread::run() {
    try {
        if (body_)
            body_();
        else
            target();
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        report(message, typeName(typeid(e)) + QStringLiteral(": ") + message);
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        const QString name = type ? typeName(*type) : QStringLiteral("unknown");
        report(QStringLiteral("Unknown error (%1)").arg(name), name);
    }
    // The end of the body, for waitEnded() to order itself after.
    std::lock_guard<std::mutex> ended(pauseMutex_);
}

void QuickThread::target() {}

void QuickThread::report(const QString& message, const QString& details) {
    if (errorChannel_)
        errorChannel_(message);
    else
        emit error(message);
    const QString where =
        objectName().isEmpty() ? QString::fromUtf8(metaObject()->className()) : objectName();
    qCCritical(lcUtils).noquote() << QStringLiteral("Unhandled exception in %1: %2").arg(where, details);
}

void QuickThread::requestStop() {
    {
        std::lock_guard<std::mutex> lock(pauseMutex_);
        stopRequested_ = true;
    }
    pauseWake_.notify_all();
    requestInterruption();
    onStopRequested();
}

bool QuickThread::stop(unsigned long timeoutMs) {
    requestStop();
    return waitEnded(timeoutMs);
}

bool QuickThread::waitEnded(unsigned long timeoutMs) {
    if (!wait(timeoutMs))
        return false;
    // wait() learns of the end inside Qt; taking the lock the body's end was
    // recorded under makes everything the body did visibly come before what
    // the caller does next (typically reading its results or deleting it).
    std::lock_guard<std::mutex> lock(pauseMutex_);
    return true;
}

bool QuickThread::pause(unsigned long ms) {
    std::unique_lock<std::mutex> lock(pauseMutex_);
    pauseWake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopRequested_; });
    return !stopRequested_;
}

bool QuickThread::stopRequested() const {
    std::lock_guard<std::mutex> lock(pauseMutex_);
    return stopRequested_;
}
