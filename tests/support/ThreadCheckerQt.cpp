#include "ThreadCheckerQt.h"

#if defined(__SANITIZE_THREAD__)
#define KESTROV_THREAD_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KESTROV_THREAD_CHECKER 1
#endif
#endif

#ifndef KESTROV_THREAD_CHECKER

void installThreadCheckerHandOvers() {}

#else

#include <QEvent>
#include <QtCore/private/qobject_p.h>
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

// Two orderings, both keyed the way Qt itself orders the threads:
//
//  - A queued signal: its arguments are copied and the call posted after the
//    signal is emitted, and delivered as a meta-call event that names its
//    sender. The emission (Qt's signal-spy hook, on the emitting thread) is the
//    release and the delivery of a meta-call event from that sender (the
//    event-notify hook, on the receiving thread) the acquire.
//  - Any other posted event (invokeMethod(), deleteLater(), posted events):
//    the event dispatcher of every Qt thread is a GLib main context, and
//    posting wakes the receiving thread's context after the event is queued.
//    That wake-up is the release, keyed by the context, and the delivery on
//    the thread of that context the acquire.
//
// What this cannot see stays visible to the checker as a report: such an
// event delivered before its poster reached the wake-up, and events posted to
// a thread whose dispatcher does not exist yet.
//
// The program's own accesses are all checked; what Qt's libraries do inside
// is not (their allocations and copies are left out by called_from_lib in
// tsan.supp), so the checker judges our code against these orderings.

struct _GMainContext;
using GMainContext = _GMainContext;

namespace {

template <typename F> F glibFunction(const char* name, void* handle) {
    return reinterpret_cast<F>(dlsym(handle, name));
}

using ContextGetter = GMainContext* (*)();

// GLib's name for "the default context" is a null pointer.
GMainContext* defaultContext() {
    static const ContextGetter processDefault =
        glibFunction<ContextGetter>("g_main_context_default", RTLD_DEFAULT);
    return processDefault ? processDefault() : nullptr;
}

// Qt makes each thread's dispatcher context that thread's default one; the
// main thread's is the process default, which GLib reports as null.
GMainContext* currentContext() {
    static const ContextGetter threadDefault =
        glibFunction<ContextGetter>("g_main_context_get_thread_default", RTLD_DEFAULT);
    GMainContext* context = threadDefault ? threadDefault() : nullptr;
    return context ? context : defaultContext();
}

// Before the emission for what the emitting thread did up to it, after it for
// the copies of the arguments Qt made for queued receivers.
void releaseAtEmission(QObject* sender, int /*signal*/, void** /*arguments*/) {
    __tsan_release(sender);
}
void releaseAfterEmission(QObject* sender, int /*signal*/) {
    __tsan_release(sender);
}

// The sender a meta-call event names, or null for any other event. Read
// unchecked: the event is still Qt's, handed over by its queue, and the read
// comes before the acquire that makes the hand-over visible.
__attribute__((no_sanitize("thread"))) const QObject* metaCallSender(const QEvent* event) {
    if (!event || event->type() != QEvent::MetaCall)
        return nullptr;
    return static_cast<const QAbstractMetaCallEvent*>(event)->sender();
}

// data: receiver, event, result.
bool acquireBeforeDelivery(void** data) {
    if (GMainContext* context = currentContext())
        __tsan_acquire(context);
    if (const QObject* sender = metaCallSender(static_cast<const QEvent*>(data[1])))
        __tsan_acquire(const_cast<QObject*>(sender));
    return false; // the event is delivered as usual
}

// A context's life has its own key, apart from the hand-overs through it.
void* lifeOf(GMainContext* context) {
    return reinterpret_cast<char*>(context) + 1;
}

template <typename F> F nextGlib(const char* name) {
    return glibFunction<F>(name, RTLD_NEXT);
}

} // namespace

// Qt reaches GLib through the dynamic linker, so these definitions in the test
// program are the ones Qt's GLib dispatcher calls.
//
// wakeUp(), on the posting thread. It also writes to the context's wake-up
// descriptor, made on the receiving thread when its dispatcher was made: Qt
// publishes the dispatcher with an atomic the checker cannot see.
extern "C" void g_main_context_wakeup(GMainContext* context) {
    using Wakeup = void (*)(GMainContext*);
    static const Wakeup glibWakeup = nextGlib<Wakeup>("g_main_context_wakeup");
    GMainContext* woken = context ? context : defaultContext();
    if (woken) {
        __tsan_acquire(lifeOf(woken));
        __tsan_release(woken);
    }
    glibWakeup(context);
    if (woken)
        __tsan_release(woken); // the descriptor's write, for the context's end
}

// A dispatcher made: its context becomes the thread's default.
extern "C" void g_main_context_push_thread_default(GMainContext* context) {
    using Push = void (*)(GMainContext*);
    static const Push glibPush = nextGlib<Push>("g_main_context_push_thread_default");
    glibPush(context);
    if (GMainContext* made = context ? context : defaultContext())
        __tsan_release(lifeOf(made));
}

// A dispatcher gone: its context (and wake-up descriptor) may be freed, after
// every wake-up posted to it.
extern "C" void g_main_context_unref(GMainContext* context) {
    using Unref = void (*)(GMainContext*);
    static const Unref glibUnref = nextGlib<Unref>("g_main_context_unref");
    if (context)
        __tsan_acquire(context);
    glibUnref(context);
}

void installThreadCheckerHandOvers() {
    static QSignalSpyCallbackSet callbacks = {releaseAtEmission, nullptr, releaseAfterEmission, nullptr};
    qt_register_signal_spy_callbacks(&callbacks);
    QInternal::registerCallback(QInternal::EventNotifyCallback, acquireBeforeDelivery);
}

#endif
