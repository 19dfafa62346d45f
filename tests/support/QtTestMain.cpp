// main() for test programs that need a QApplication (widgets, event loop).
#include <QApplication>
#include <gtest/gtest.h>

#include "ThreadCheckerQt.h"
#include "kestrovFlasher/base/logging.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    installLogHandler();
    installThreadCheckerHandOvers();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
