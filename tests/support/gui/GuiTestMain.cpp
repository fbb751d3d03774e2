#include <QApplication>

#include <gtest/gtest.h>

// Widget tests need a QApplication (and run offscreen: QT_QPA_PLATFORM=offscreen).
int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); // as the program does, for web views
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
