#pragma once

// The results of a study (Model > Run with two or more replications): tabs with the
// markings (probability and entry rate), the positions (mean tokens) and the
// transitions (throughput), each a mean with its confidence half-width and sortable by
// any column, and charts with error bars that can be exported as pictures.

#include <QAbstractTableModel>
#include <QDialog>

#include <functional>
#include <memory>

#include "simulation/study.h"

class QAbstractItemModel;
class QChart;
class QChartView;
class QComboBox;
class QPushButton;
class QTabWidget;
class QTableView;
class QVBoxLayout;

// The parts every results window shares. A tab with a table of the source model,
// sortable by any column through Qt::UserRole (the proxy and the view own nothing
// else); nameWidth is the first column's width.
QTableView* AddResultsTable(QTabWidget* tabs, QAbstractItemModel* source, const QString& title, int nameWidth);
// The Charts tab of a results window: the choice of its three charts, Export
// Image... and the view; the window connects the choice and the button.
struct ChartsTab {
    QComboBox* choice;
    QChartView* view;
    QPushButton* exportButton;
};
ChartsTab AddChartsTab(QTabWidget* tabs);
// The Close button at the bottom right of the window's layout.
void AddCloseButton(QDialog* window, QVBoxLayout* layout);
// Writes chart (which it takes over) as an SVG, PNG or PDF picture by the name's
// extension, at the size it has on the screen and at least 800 by 500; false and the
// reason when that fails.
bool WriteChartImage(QChart* chart, QSize onScreen, const QString& path, QString* error);
// Export Image... of a results window: asks for a name (.png unless one is typed) and
// writes the chart with write, saying why when that fails.
void ExportChartAsked(QWidget* window, const std::function<bool(const QString& path, QString* error)>& write);

// One of the three tables of a study. Column 0 is the name; then mean and half-width
// pairs. Qt::UserRole gives the number a column sorts by.
class CStudyTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum class Kind { Markings, Positions, Transitions };
    CStudyTableModel(std::shared_ptr<const StudySummary> summary, Kind kind, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const Estimate& At(int row, int pair) const;

    std::shared_ptr<const StudySummary> m_pSummary;
    Kind m_kind;
};

class CStudyResultsDlg : public QDialog {
    Q_OBJECT
public:
    enum class Chart { Markings, Positions, Transitions };

    CStudyResultsDlg(std::shared_ptr<const StudySummary> summary, QWidget* parent = nullptr);

    QTabWidget* Tabs() const { return m_tabs; }
    QTableView* Table(int tab) const;
    QChartView* ChartView() const { return m_chartView; }
    // Shows one of the charts on the Charts tab.
    void ShowChart(Chart chart);
    // Writes the chart shown as an SVG, PNG or PDF picture; false and the reason when
    // that fails.
    bool ExportChart(const QString& path, QString* error = nullptr) const;

    // The most probable markings the markings chart shows at most.
    static constexpr int kChartMarkings = 15;
    // The bars of the positions and transitions charts at most (the first ones).
    static constexpr int kChartBars = 40;

private:
    void OnExportImage();

    std::shared_ptr<const StudySummary> m_pSummary;
    QTabWidget* m_tabs = nullptr;
    QTableView* m_tables[3] = {};
    QComboBox* m_chartChoice = nullptr;
    QChartView* m_chartView = nullptr;
};

// Builds the chart: bars of the means with error bars of the half-widths.
QChart* MakeStudyChart(const StudySummary& summary, CStudyResultsDlg::Chart chart);
