#include <QCoreApplication>

#include <gtest/gtest.h>

// Tests run inside a Qt application so that coroutines, timers and network replies have an event loop.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
