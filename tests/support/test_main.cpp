// Test entry point: every test program gets one QApplication, so widget, timer and socket
// tests work alike; the platform plugin comes from QT_QPA_PLATFORM (offscreen under CTest).
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
