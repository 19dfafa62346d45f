// main() of romlink_tests: a QCoreApplication, as the link's Qt port back ends
// expect a Qt thread around them (the job threads are QThreads); no event
// loop runs.
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
