// orvella: the desktop application.

#include <QApplication>

#include "app/orvella_app.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Orvella");
    QApplication::setApplicationName("Orvella");
    COrvellaApp theApp;
    const int code = theApp.InitInstance(QApplication::arguments().mid(1));
    if (code != COrvellaApp::kRun)
        return code;
    return QApplication::exec();
}
