#include <QCoreApplication>

#include <gtest/gtest.h>

// The rules run without a display and without widgets: a QCoreApplication only, so a widget
// made by mistake ends the run at once.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
