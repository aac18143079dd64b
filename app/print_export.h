#pragma once

// Printing and picture export of the active window: File > Print, Print Preview,
// Print Setup (one printer set up for the session) and File > Export Image for a
// net window or a marking-graph window.

#include <QPrinter>

class CDocumentBase;
class CMarkGraf;
class COrvellaView;
class QWidget;

class CPrintExport {
public:
    CPrintExport() = default;
    CPrintExport(const CPrintExport&) = delete;
    CPrintExport& operator=(const CPrintExport&) = delete;

    // Prints the whole net (or marking graph) at its physical size on the screen, on
    // as many pages as it needs, row by row; with fitToPage shrunk onto one page.
    static void PrintView(const COrvellaView& view, QPrinter& printer, bool fitToPage = false);
    static void PrintGraph(const CMarkGraf& graph, QPrinter& printer, bool fitToPage = false);

    // A window's view: a net view or a marking graph (anything else prints nothing).
    void Print(QWidget* view, QWidget* parent);
    void Preview(QWidget* view, QWidget* parent);
    void Setup(QWidget* parent);

    // Writes the picture of a window's view (a net view or a marking graph) to a
    // file the user names; document is what the window shows.
    void ExportPicture(QWidget* view, const CDocumentBase& document, QWidget* parent);

    QPrinter& Printer() { return m_printer; }

private:
    QPrinter m_printer;
};
