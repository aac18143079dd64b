/*
 * Turns one study summary into a window of three sortable tables and a chart tab. The constructor
 * shares the summary with three table models, puts a sorting proxy between each model and its
 * view, and draws a new chart from the same summary whenever the choice changes. Export builds a
 * chart of its own instead of borrowing the one on the screen, because the writer takes ownership
 * of what it is given. The helpers for tabs, the Close button and picture export hold no study
 * data and work only on their arguments.
 */
#include "simulation/ui/study_results.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QPainter>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTableView>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

#include "desktop/dialog_hooks.h"
#include "editor/image_export.h"
#include "model/net_texts.h"
#include "simulation/record_text.h"

namespace {

// Six significant digits: 0.123456789 shows as 0.123457 and 0.00001234 as 1.234e-05. Sorting reads
// the raw double through Qt::UserRole, so this rounding does not affect the order of rows.
QString Number(double value) { return QString::asprintf("%g", value); }

QString TransitionName(const StudySummary& s, std::size_t t)
{
    return QString::fromStdString(TransitionLabel(static_cast<int32_t>(t), s.moment[t] != 0));
}

QString MarkingName(const StudySummary& s, std::size_t i)
{
    // The markings lie end to end in one array, n token counts apiece: with 3 positions, marking 2
    // is entries 6 to 8. The span only borrows them for the call.
    const std::size_t n = static_cast<std::size_t>(s.positions);
    return QString::fromStdString(
        MarkingText(static_cast<int32_t>(i), std::span<const int32_t>(s.markings.data() + i * n, n)));
}

}  // namespace

// --- Tables

CStudyTableModel::CStudyTableModel(std::shared_ptr<const StudySummary> summary, Kind kind, QObject* parent)
    : QAbstractTableModel(parent), m_pSummary(std::move(summary)), m_kind(kind)
{
}

int CStudyTableModel::rowCount(const QModelIndex& parent) const
{
    // Cells have no children. Without this, a view or proxy asking below a cell would be told of
    // the whole table again.
    if (parent.isValid())
        return 0;
    std::size_t n = 0;
    switch (m_kind) {
    case Kind::Markings:
        n = m_pSummary->markingCount;
        break;
    case Kind::Positions:
        n = m_pSummary->places.size();
        break;
    case Kind::Transitions:
        n = m_pSummary->transitions.size();
        break;
    }
    // Qt counts rows in int, so a larger size is cut to the greatest int instead of wrapping to a
    // negative count.
    return static_cast<int>(std::min<std::size_t>(n, INT32_MAX));
}

int CStudyTableModel::columnCount(const QModelIndex& parent) const
{
    // The name column plus two mean and half-width pairs for markings, or one pair for the other
    // kinds.
    return parent.isValid() ? 0 : m_kind == Kind::Markings ? 5 : 3;
}

// Picks the estimate behind a cell. Only markings look at pair (0 probability, 1 entry rate). The
// row must already be checked; the reference points into the summary, which m_pSummary keeps
// alive.
const Estimate& CStudyTableModel::At(int row, int pair) const
{
    const std::size_t r = static_cast<std::size_t>(row);
    switch (m_kind) {
    case Kind::Markings:
        return pair == 0 ? m_pSummary->probability[r] : m_pSummary->entryRate[r];
    case Kind::Positions:
        return m_pSummary->places[r];
    case Kind::Transitions:
        break;
    }
    return m_pSummary->transitions[r];
}

QVariant CStudyTableModel::data(const QModelIndex& index, int role) const
{
    // The row is checked here because At and the name helpers index the summary's arrays without a
    // check.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment((index.column() ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    // The tooltip gives the same text as the cell, so a name cut off by a narrow column can still
    // be read.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::UserRole)
        return {};
    const int row = index.row();
    if (index.column() == 0) {
        // Names sort by row number, not by text, so number 10 comes after 2 and sorting by this
        // column brings back the study's own order.
        if (role == Qt::UserRole)
            return row;
        switch (m_kind) {
        case Kind::Markings:
            return MarkingName(*m_pSummary, static_cast<std::size_t>(row));
        case Kind::Positions:
            return QString::fromStdString(PositionLabel(row));
        case Kind::Transitions:
            return TransitionName(*m_pSummary, static_cast<std::size_t>(row));
        }
    }
    // Odd columns are means and even ones half-widths. Column 4 gives pair (4 - 1) / 2 = 1 and
    // remainder 1: the half-width of the entry rate.
    const Estimate& e = At(row, (index.column() - 1) / 2);
    const double value = (index.column() - 1) % 2 == 0 ? e.mean : e.half;
    // Sorting needs the number itself; as text, "10" would come before "9".
    return role == Qt::UserRole ? QVariant(value) : QVariant(Number(value));
}

QVariant CStudyTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const markings[] = {"Marking", "Probability", "±", "Entry rate", "±"};
    static const char* const positions[] = {"Position", "Mean tokens", "±"};
    static const char* const transitions[] = {"Transition", "Throughput", "±"};
    // columnCount() is also the length of the array chosen below, so a new column must be added in
    // both places.
    if (section < 0 || section >= columnCount())
        return {};
    const char* const* names = m_kind == Kind::Markings ? markings : m_kind == Kind::Positions ? positions : transitions;
    return QString::fromUtf8(names[section]);
}

// --- Charts

QChart* MakeStudyChart(const StudySummary& s, CStudyResultsDlg::Chart chart)
{
    struct Bar {
        QString name;
        Estimate value;
    };
    // The three kinds are reduced to one list of names and estimates, so the drawing code below is
    // shared.
    std::vector<Bar> bars;
    QString title, axis;
    switch (chart) {
    case CStudyResultsDlg::Chart::Markings: {
        // Indices are sorted instead of the markings, so a bar keeps its marking's number. The
        // stable sort leaves ties in number order: probabilities 0.2, 0.5, 0.2 give 1, 0, 2.
        std::vector<std::size_t> order(s.markingCount);
        std::iota(order.begin(), order.end(), std::size_t(0));
        std::stable_sort(order.begin(), order.end(),
                         [&s](std::size_t a, std::size_t b) { return s.probability[a].mean > s.probability[b].mean; });
        order.resize(std::min<std::size_t>(order.size(), CStudyResultsDlg::kChartMarkings));
        for (const std::size_t i : order)
            bars.push_back({QString::fromStdString(MarkingLabel(static_cast<int32_t>(i))), s.probability[i]});
        title = QStringLiteral("The most probable markings");
        axis = QStringLiteral("Probability");
        break;
    }
    case CStudyResultsDlg::Chart::Positions:
        // Takes the first kChartBars positions in index order, whatever their values; the
        // transitions below are cut the same way.
        for (std::size_t p = 0; p < s.places.size() && bars.size() < CStudyResultsDlg::kChartBars; ++p)
            bars.push_back({QString::fromStdString(PositionLabel(static_cast<int32_t>(p))), s.places[p]});
        title = QStringLiteral("Mean tokens per position");
        axis = QStringLiteral("Mean tokens");
        break;
    case CStudyResultsDlg::Chart::Transitions:
        for (std::size_t t = 0; t < s.transitions.size() && bars.size() < CStudyResultsDlg::kChartBars; ++t)
            bars.push_back({TransitionName(s, t), s.transitions[t]});
        title = QStringLiteral("Throughput per transition");
        axis = QStringLiteral("Firings per unit of model time");
        break;
    }
    title += QStringLiteral(" (%1 replications, %2 % confidence)")
                 .arg(s.parameters.replications)
                 .arg(s.parameters.confidence * 100.0, 0, 'g', 6);

    auto* c = new QChart;
    c->setTitle(title);
    c->legend()->hide();
    c->setAnimationOptions(QChart::NoAnimation);
    auto* set = new QBarSet(axis);
    QStringList categories;
    // Starting both at zero keeps the base line in the picture. Bottom goes below it only when an
    // interval does: mean 0.02 with half-width 0.05 gives -0.03 to 0.07.
    double top = 0.0, bottom = 0.0;
    for (const Bar& b : bars) {
        *set << b.value.mean;
        categories << b.name;
        top = std::max(top, b.value.mean + b.value.half);
        bottom = std::min(bottom, b.value.mean - b.value.half);
    }
    auto* series = new QBarSeries;
    series->append(set);
    c->addSeries(series);
    auto* x = new QBarCategoryAxis;
    x->append(categories);
    auto* y = new QValueAxis;
    // Leaves 5 % above the highest error bar. Top equals bottom only when both are still zero (no
    // bars, or nothing but zeros); the range is then 0 to 1, not empty.
    y->setRange(bottom, top > bottom ? top * 1.05 : bottom + 1.0);
    y->applyNiceNumbers();
    y->setTitleText(axis);
    if (bars.size() > 10)
        x->setLabelsAngle(-45);  // marking numbers and long lists stay readable
    x->setTruncateLabels(false);
    c->addAxis(x, Qt::AlignBottom);
    c->addAxis(y, Qt::AlignLeft);
    // A series can be attached only to axes of its own chart, so this must follow addSeries and
    // both addAxis calls.
    series->attachAxis(x);
    series->attachAxis(y);
    // An error bar per bar: the interval's line with a cap at each end.
    const QPen pen(QColor(40, 40, 40), 1.5);
    // A category axis centres bar i on x = i. One unbroken line draws the upper cap, returns to
    // the middle, goes down and draws the lower cap. A line series joins its points, so every bar
    // needs its own.
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const double at = static_cast<double>(i), lo = bars[i].value.mean - bars[i].value.half,
                     hi = bars[i].value.mean + bars[i].value.half;
        auto* error = new QLineSeries;
        error->setPen(pen);
        *error << QPointF(at - 0.12, hi) << QPointF(at + 0.12, hi) << QPointF(at, hi) << QPointF(at, lo)
               << QPointF(at - 0.12, lo) << QPointF(at + 0.12, lo);
        c->addSeries(error);
        error->attachAxis(x);
        error->attachAxis(y);
    }
    return c;
}

// --- The window

ChartsTab AddChartsTab(QTabWidget* tabs)
{
    auto* charts = new QWidget(tabs);
    auto* chartLayout = new QVBoxLayout(charts);
    auto* bar = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("C&hart:"), charts);
    ChartsTab tab;
    tab.choice = new QComboBox(charts);
    // The order must match CStudyResultsDlg::Chart, because the study window casts the chosen
    // index to that enum.
    tab.choice->addItems({QStringLiteral("The most probable markings"), QStringLiteral("Mean tokens per position"),
                          QStringLiteral("Throughput per transition")});
    label->setBuddy(tab.choice);
    tab.exportButton = new QPushButton(QStringLiteral("&Export Image..."), charts);
    bar->addWidget(label);
    bar->addWidget(tab.choice, 1);
    bar->addWidget(tab.exportButton);
    chartLayout->addLayout(bar);
    tab.view = new QChartView(charts);
    tab.view->setRenderHint(QPainter::Antialiasing);
    chartLayout->addWidget(tab.view, 1);
    tabs->addTab(charts, QStringLiteral("&Charts"));
    return tab;
}

QTableView* AddResultsTable(QTabWidget* tabs, QAbstractItemModel* source, const QString& title, int nameWidth)
{
    auto* view = new QTableView(tabs);
    auto* proxy = new QSortFilterProxyModel(view);
    // Makes a chain of owners: the tabs own the view, the view the proxy, the proxy the source.
    // The source must therefore be a heap object that nobody else deletes.
    source->setParent(proxy);
    proxy->setSourceModel(source);
    proxy->setSortRole(Qt::UserRole);
    view->setModel(proxy);
    view->setSortingEnabled(true);
    // Opens the table in ascending order of the first column; for a study that is the order of the
    // summary.
    view->sortByColumn(0, Qt::AscendingOrder);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setWordWrap(false);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(QFontMetrics(tabs->font()).height() + 4);
    view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    view->horizontalHeader()->setStretchLastSection(true);
    view->setColumnWidth(0, nameWidth);
    // Columns exist only once the model is set, so the widths come last: at least 100 pixels, or
    // more if the heading needs it.
    for (int c = 1; c < proxy->columnCount(); ++c)
        view->setColumnWidth(c, std::max(100, view->horizontalHeader()->sectionSizeHint(c)));
    tabs->addTab(view, title);
    return view;
}

void AddCloseButton(QDialog* window, QVBoxLayout* layout)
{
    auto* close = new QPushButton(QStringLiteral("Close"), window);
    close->setDefault(true);
    QObject::connect(close, &QPushButton::clicked, window, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
}

CStudyResultsDlg::CStudyResultsDlg(std::shared_ptr<const StudySummary> summary, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMaximizeButtonHint),
      m_pSummary(std::move(summary))
{
    // The summary is read at once, so the dialog must be given one that is not null.
    const StudyParameters& p = m_pSummary->parameters;
    setWindowTitle(QStringLiteral("Modelling results"));
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("%1 replications of model time %2, counted from %3; %4 % confidence "
                                              "intervals (mean ± half-width); seed %5.")
                                   .arg(p.replications)
                                   .arg(Number(p.modelTime), Number(p.warmup))
                                   .arg(p.confidence * 100.0, 0, 'g', 6)
                                   .arg(p.seed),
                               this);
    heading->setWordWrap(true);
    layout->addWidget(heading);
    m_tabs = new QTabWidget(this);
    layout->addWidget(m_tabs);

    const std::pair<CStudyTableModel::Kind, QString> tables[] = {
        {CStudyTableModel::Kind::Markings, QStringLiteral("&Markings")},
        {CStudyTableModel::Kind::Positions, QStringLiteral("&Positions")},
        {CStudyTableModel::Kind::Transitions, QStringLiteral("&Transitions")},
    };
    // The three tables fill m_tables in tab order, which is what Table() indexes. Marking texts
    // list token counts, so their name column is wider.
    for (int i = 0; i < 3; ++i)
        m_tables[i] = AddResultsTable(m_tabs, new CStudyTableModel(m_pSummary, tables[i].first), tables[i].second,
                                      i == 0 ? 260 : 110);

    const ChartsTab charts = AddChartsTab(m_tabs);
    m_chartChoice = charts.choice;
    m_chartView = charts.view;
    connect(m_chartChoice, &QComboBox::currentIndexChanged, this,
            [this](int i) { ShowChart(static_cast<Chart>(std::clamp(i, 0, 2))); });
    connect(charts.exportButton, &QPushButton::clicked, this, &CStudyResultsDlg::OnExportImage);
    // The box already stands at index 0 before the signal is connected, so nothing has drawn the
    // first chart yet.
    ShowChart(Chart::Markings);

    AddCloseButton(this, layout);
    resize(820, 560);
}

// Tab 3 holds the charts and has no table, so it gives null like any other index out of range.
QTableView* CStudyResultsDlg::Table(int tab) const { return tab >= 0 && tab < 3 ? m_tables[tab] : nullptr; }

void CStudyResultsDlg::ShowChart(Chart chart)
{
    // Changing the box emits its signal, which calls this method again; that inner call finds the
    // index equal and goes no deeper.
    if (m_chartChoice->currentIndex() != static_cast<int>(chart))
        m_chartChoice->setCurrentIndex(static_cast<int>(chart));  // comes back here
    // setChart hands the previous chart back to the caller, who must delete it. The first time,
    // that is the empty chart the view made for itself.
    QChart* old = m_chartView->chart();
    m_chartView->setChart(MakeStudyChart(*m_pSummary, chart));
    delete old;
}

bool WriteChartImage(QChart* chart, QSize onScreen, const QString& path, QString* error)
{
    // The local view takes the chart over before the format is checked, so the chart is also freed
    // on the early return.
    QChartView view(chart);
    const std::optional<ImageFormat> format = ImageFormatOf(path);
    if (!format) {
        if (error)
            *error = QStringLiteral("Pictures are written as .svg, .png or .pdf files.");
        return false;
    }
    // Width and height are raised separately: 640 by 700 becomes 800 by 700.
    const QSize size = onScreen.expandedTo(QSize(800, 500));
    view.setRenderHint(QPainter::Antialiasing);
    view.resize(size);
    // The view is never shown, so the chart is given its size by hand; it then fills the rectangle
    // rendered below at a scale of one.
    chart->resize(size);
    return ExportImage(path, *format, QRect(QPoint(0, 0), size), [&view, size](QPainter& painter) {
        painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
        view.scene()->render(&painter, QRectF(0, 0, size.width(), size.height()),
                             QRectF(0, 0, size.width(), size.height()));
    }, error);
}

void ExportChartAsked(QWidget* window, const std::function<bool(const QString& path, QString* error)>& write)
{
    QString path = ui::AskFileName(window, true, QStringLiteral("chart.png"), ImageFilters());
    if (path.isEmpty())
        return;
    // "chart" becomes "chart.png"; a name with any suffix is left alone, and the writer decides
    // whether it knows that suffix.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".png");
    QString error;
    if (!write(path, &error))
        ui::Message(window, QStringLiteral("Failed to export the picture.\n") + error, QMessageBox::Ok,
                    QMessageBox::Warning);
}

bool CStudyResultsDlg::ExportChart(const QString& path, QString* error) const
{
    // Draws a new chart, since the writer deletes the one it gets and the one on the screen
    // belongs to m_chartView.
    return WriteChartImage(MakeStudyChart(*m_pSummary, static_cast<Chart>(m_chartChoice->currentIndex())),
                           m_chartView->size(), path, error);
}

void CStudyResultsDlg::OnExportImage()
{
    ExportChartAsked(this, [this](const QString& path, QString* error) { return ExportChart(path, error); });
}
