// orvella: the desktop application.

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Orvella");
    QApplication::setApplicationName("Orvella");
    QMainWindow frame;
    frame.setWindowTitle("Orvella");
    frame.showMaximized();
    return QApplication::exec();
}
