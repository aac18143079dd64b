// orvella: the desktop application.

#include <QApplication>

#include "app/orvella_app.h"

int main(int argc, char** argv)
{
    // --help and --version answer before a display is needed.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (const std::optional<int> answered = COrvellaApp::AnswerWithoutWindows(arguments))
        return *answered;
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Orvella");
    QApplication::setApplicationName("Orvella");
    COrvellaApp theApp;
    const int code = theApp.InitInstance(QApplication::arguments().mid(1));
    if (code != COrvellaApp::kRun)
        return code;
    return QApplication::exec();
}
