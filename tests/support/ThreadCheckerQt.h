// Tells the thread checker about the hand-overs that happen inside Qt.
#pragma once

// Qt 5 here is not built with the thread checker, so what orders threads inside
// it (the futex behind QMutex that guards each thread's posted-event queue, the
// semaphore of a blocking queued call) is invisible to it, and it would report
// every queued signal's arguments, every invokeMethod() and every deleteLater()
// as raced. In a thread-checker build this installs the one ordering Qt
// guarantees: whatever a thread did before it posted an event to another
// thread happens before that event is delivered there. Elsewhere it does
// nothing.
void installThreadCheckerHandOvers();
