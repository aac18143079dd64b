#include "app/about_dlg.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "desktop/dialog_units.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("About Orvella"));
    setModal(true);
    // Template 100, in dialog units.
    const QFont f = font();
    setFixedSize(ui::DialogUnitsToPixels(f, 0, 0, 235, 55).size());

    auto* icon = new QLabel(this);
    icon->setPixmap(QIcon(QStringLiteral(":/icons/orvella.svg")).pixmap(32, 32));
    icon->setGeometry(ui::DialogUnitsToPixels(f, 11, 17, 20, 20));

    auto* text = new QLabel(tr("Orvella Version 1.0"), this);
    text->setObjectName(QStringLiteral("version"));
    text->setGeometry(ui::DialogUnitsToPixels(f, 40, 10, 119, 8));

    auto* ok = new QPushButton(tr("OK"), this);
    ok->setDefault(true);
    ok->setGeometry(ui::DialogUnitsToPixels(f, 178, 7, 50, 14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
