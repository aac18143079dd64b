#include "app/print_export.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>

#include "desktop/dialog_hooks.h"
#include "desktop/print_pages.h"
#include "desktop/qt_dc.h"
#include "editor/image_export.h"
#include "editor/net_view.h"
#include "model/net_doc.h"
#include "reaching/ui/mark_graf.h"

void CPrintExport::ExportPicture(QWidget* view, const CDocumentBase& document, QWidget* parent)
{
    auto* net = qobject_cast<COrvellaView*>(view);
    auto* graf = qobject_cast<CMarkGraf*>(view);
    if (!net && !graf)
        return;
    if (net && net->GetDocument()->Elements().empty()) {
        ui::Message(parent, QObject::tr("The net is empty: there is nothing to export."), QMessageBox::Ok,
                    QMessageBox::Information);
        return;
    }
    // Beside the net's file, under its name; a PNG unless the user picks another type.
    const QString saved = QString::fromStdString(document.GetPathName());
    const QString suggested = !saved.isEmpty()
                                  ? QFileInfo(saved).dir().filePath(QFileInfo(saved).completeBaseName() + ".png")
                                  : net ? QStringLiteral("net.png") : QStringLiteral("graph.png");
    QString path = ui::AskFileName(parent, true, suggested, ImageFilters());
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".png");
    const std::optional<ImageFormat> format = ImageFormatOf(path);
    if (!format) {
        ui::Message(parent, QObject::tr("Pictures are written as .svg, .png or .pdf files."), QMessageBox::Ok,
                    QMessageBox::Warning);
        return;
    }
    QString error;
    bool written = false;
    if (net) {
        NetImageOptions options;
        options.nGrid = net->Grid();
        options.bGrid = ui::Message(parent, QObject::tr("Draw the grid dots in the picture?"),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::Question) == QMessageBox::Yes;
        written = ExportNetImage(*net->GetDocument(), path, *format, options, &error);
    } else {
        const QSize size = graf->TotalSize();
        written = ExportImage(path, *format, QRect(QPoint(0, 0), size), [graf, size](QPainter& painter) {
            QFont font(QStringLiteral("Arial"));
            font.setPointSize(10);
            painter.setFont(font);
            CQtDC dc(painter);
            dc.FillSolidRect({0, 0, size.width(), size.height()}, kWhite);
            graf->OnDraw(dc);
        }, &error);
    }
    if (!written)
        ui::Message(parent, QObject::tr("Failed to export the picture.") + QStringLiteral("\n") + error,
                    QMessageBox::Ok, QMessageBox::Warning);
}

void CPrintExport::PrintView(const COrvellaView& view, QPrinter& printer, bool fitToPage)
{
    // Same physical size as on the screen.
    const double screenDpi = view.logicalDpiX() > 0 ? view.logicalDpiX() : 96;
    PrintPages(printer, view.PrintBox(), screenDpi, fitToPage,
               [&view](QPainter& painter, const QRect& area) { view.DrawArea(painter, area); });
}

void CPrintExport::PrintGraph(const CMarkGraf& graph, QPrinter& printer, bool fitToPage)
{
    const double screenDpi = graph.logicalDpiX() > 0 ? graph.logicalDpiX() : 96;
    PrintPages(printer, QRect(QPoint(0, 0), graph.TotalSize()), screenDpi, fitToPage,
               [&graph](QPainter& painter, const QRect& area) {
                   QFont font(QStringLiteral("Arial"));
                   font.setPointSize(10);
                   painter.setFont(font);
                   CQtDC dc(painter);
                   const CRect clip{area.left(), area.top(), area.right() + 1, area.bottom() + 1};
                   graph.OnDraw(dc, &clip);
               });
}

namespace {

void PrintEither(QWidget* view, QPrinter& printer, bool fitToPage)
{
    if (auto* net = qobject_cast<COrvellaView*>(view))
        CPrintExport::PrintView(*net, printer, fitToPage);
    else if (auto* graph = qobject_cast<CMarkGraf*>(view))
        CPrintExport::PrintGraph(*graph, printer, fitToPage);
}

bool Printable(QWidget* view)
{
    return qobject_cast<COrvellaView*>(view) || qobject_cast<CMarkGraf*>(view);
}

}  // namespace

void CPrintExport::Print(QWidget* view, QWidget* parent)
{
    if (!Printable(view))
        return;
    QPrintDialog dialog(&m_printer, parent);
    if (dialog.exec() == QDialog::Accepted)
        PrintEither(view, m_printer, false);
}

void CPrintExport::Preview(QWidget* view, QWidget* parent)
{
    if (!Printable(view))
        return;
    QPrintPreviewDialog preview(&m_printer, parent);
    // Large enough to read a page at once.
    if (parent)
        preview.resize(parent->width() * 4 / 5, parent->height() * 4 / 5);
    bool fitToPage = false;
    AddFitToPageButton(preview, &fitToPage);
    QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                     [view, &fitToPage](QPrinter* printer) { PrintEither(view, *printer, fitToPage); });
    preview.exec();
}

void CPrintExport::Setup(QWidget* parent)
{
    QPageSetupDialog dialog(&m_printer, parent);
    dialog.exec();
}
