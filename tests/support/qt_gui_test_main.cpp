#include <QApplication>
#include <QString>
#include <QtGlobal>
#include <gtest/gtest.h>

namespace {

QtMessageHandler defaultHandler = nullptr;

// The offscreen platform warns whenever a shown window's size hints change,
// which widget tests do all the time; the warning says nothing about them.
void quietOffscreenNoise(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains(QStringLiteral("does not support propagateSizeHints")))
        return;
    defaultHandler(type, context, text);
}

} // namespace

// Widget tests need a QApplication. They draw offscreen unless told otherwise,
// also when the test list is read without the test environment.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    defaultHandler = qInstallMessageHandler(quietOffscreenNoise);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
