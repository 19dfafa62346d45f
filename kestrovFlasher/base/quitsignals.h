#pragma once
class QCoreApplication;

// Turns SIGINT, SIGTERM and SIGHUP into a normal quit of the event loop, so
// that a closed terminal or a session logout still ends the tool cleanly:
// watchers stopped, the download cache removed.
void quitOnTerminationSignals(QCoreApplication& app);
