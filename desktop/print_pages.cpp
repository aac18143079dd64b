#include "desktop/print_pages.h"

#include <QAction>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QToolBar>

#include <algorithm>
#include <cmath>

PagePlan PlanPages(const QRect& box, const QSize& page, double dotsPerUnit, bool fitToPage)
{
    PagePlan plan;
    plan.dotsPerUnit = dotsPerUnit > 0 ? dotsPerUnit : 1.0;
    if (box.isEmpty() || page.isEmpty())
        return plan;
    if (fitToPage) {
        const double fit = std::min(page.width() / double(box.width()), page.height() / double(box.height()));
        plan.dotsPerUnit = std::min(plan.dotsPerUnit, fit);
        plan.areas.push_back(box);
        return plan;
    }
    // A page's piece of the box, in whole logical units (at least one).
    const int w = std::max(1, static_cast<int>(std::floor(page.width() / plan.dotsPerUnit)));
    const int h = std::max(1, static_cast<int>(std::floor(page.height() / plan.dotsPerUnit)));
    for (int top = box.top(); top <= box.bottom(); top += h)
        for (int left = box.left(); left <= box.right(); left += w)
            plan.areas.push_back(QRect(left, top, std::min(w, box.right() + 1 - left), std::min(h, box.bottom() + 1 - top)));
    return plan;
}

bool PrintPages(QPrinter& printer, const QRect& box, double screenDpi, bool fitToPage, const PageDrawer& draw)
{
    const QRect paper = printer.pageLayout().paintRectPixels(printer.resolution());
    const double dotsPerUnit = printer.resolution() / (screenDpi > 0 ? screenDpi : 96.0);
    const PagePlan plan = PlanPages(box, paper.size(), dotsPerUnit, fitToPage);
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    bool first = true;
    for (const QRect& area : plan.areas) {
        if (!first && !printer.newPage())
            break;
        first = false;
        painter.save();
        // The painter starts at the printable area's top left.
        painter.scale(plan.dotsPerUnit, plan.dotsPerUnit);
        painter.translate(-area.topLeft());
        painter.setClipRect(area);
        draw(painter, area);
        painter.restore();
    }
    painter.end();
    return true;
}

void AddFitToPageButton(QPrintPreviewDialog& preview, bool* fitToPage)
{
    auto* bar = preview.findChild<QToolBar*>();
    auto* widget = preview.findChild<QPrintPreviewWidget*>();
    if (!bar || !widget)
        return;
    QAction* fit = bar->addAction(QObject::tr("Fit to Page"));
    fit->setObjectName(QStringLiteral("fitToPage"));
    fit->setCheckable(true);
    fit->setChecked(*fitToPage);
    fit->setToolTip(QObject::tr("Shrink the whole picture onto one page"));
    QObject::connect(fit, &QAction::toggled, widget, [fitToPage, widget](bool on) {
        *fitToPage = on;
        widget->updatePreview();
    });
}
