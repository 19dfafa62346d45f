#include "kestrovFlasher/base/quitsignals.h"

// Without POSIX signals the platform ends the process through its own
// session messages, which Qt turns into a normal quit already.
void quitOnTerminationSignals(QCoreApplication&) {}
