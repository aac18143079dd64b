#pragma once

// Printing a whole picture (a net, a marking graph) on as many pages as it needs: its
// box at the size it has on the screen at 100 %, cut into page-sized pieces, row by
// row from the top left, or shrunk onto one page with Fit to Page.

#include <QRect>
#include <QSize>

#include <functional>
#include <vector>

class QPainter;
class QPrinter;
class QPrintPreviewDialog;

struct PagePlan {
    // The logical area of each page, in printing order (rows from the top, each from
    // the left); together they cover the box.
    std::vector<QRect> areas;
    double dotsPerUnit = 1.0;  // printer dots per logical unit
};

// box: what to print, in logical units; page: the printable size in dots;
// dotsPerUnit: the printer's dots per logical unit at the physical size (printer
// resolution over screen resolution). With fitToPage one page holds the whole box,
// shrunk (never enlarged) to fit.
PagePlan PlanPages(const QRect& box, const QSize& page, double dotsPerUnit, bool fitToPage);

// Draws one page: the painter is set up in logical units, clipped to area.
using PageDrawer = std::function<void(QPainter& painter, const QRect& area)>;

// Prints box on the printer's pages (a new page for each after the first): false when
// the printer cannot be painted on. The screen resolution gives the physical size.
bool PrintPages(QPrinter& printer, const QRect& box, double screenDpi, bool fitToPage, const PageDrawer& draw);

// Adds a checkable "Fit to Page" button to a preview's tool bar; toggling it sets
// *fitToPage and redraws the preview.
void AddFitToPageButton(QPrintPreviewDialog& preview, bool* fitToPage);
