// The drawing reader finds Qt's image plugins through the application object,
// so the targets that read drawings create one, once, before the first input.

#include <QCoreApplication>
#include <QtGlobal>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Qt gets a copy of the program name only: the fuzzer's own options stay
    // the fuzzer's. Both live until the process ends.
    static int qtArgc = 1;
    static char* qtArgv[] = {*argc > 0 ? (*argv)[0] : nullptr, nullptr};
    static QCoreApplication* application = new QCoreApplication(qtArgc, qtArgv);
    (void)application;
    // Qt's image readers warn about every damaged file; the fuzzer's own
    // output is what counts. Fatal messages still abort.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}
