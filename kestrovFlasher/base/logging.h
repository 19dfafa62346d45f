#pragma once
// Log records and console lines.
//
// Records of level info and above go to stderr as LEVEL:logger:message, one
// line each; the logger is the Qt logging category of the unit that wrote it.
// Console lines are the tool's plain diagnostic output on stdout.
#include <QLoggingCategory>
#include <QString>

// Installs the stderr record handler for the whole process.
void installLogHandler();

// Formats one record as it is written (exposed for tests).
QString formatLogRecord(QtMsgType type, const char* category, const QString& message);

// Writes text to stdout as is and flushes; consoleLine adds the line break.
void consoleWrite(const QString& text);
void consoleLine(const QString& line);

Q_DECLARE_LOGGING_CATEGORY(lcMain)
