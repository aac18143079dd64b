#include "markov/ui/solve_command.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QTableView>

#include <algorithm>

#include "desktop/background_job.h"
#include "desktop/dialog_hooks.h"
#include "model/net_doc.h"
#include "simulation/record_text.h"

CSolveResultsModel::CSolveResultsModel(std::shared_ptr<const MarkovSolution> solution, QObject* parent)
    : QAbstractTableModel(parent), m_pSolution(std::move(solution))
{
}

int CSolveResultsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(std::min<std::size_t>(m_pSolution->markings.size(), INT32_MAX));
}

int CSolveResultsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

QVariant CSolveResultsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    const MarkovMarking& m = m_pSolution->markings[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
    case 0:
        return QString::fromStdString(MarkingText(index.row(), m.marking));
    case 1:
        return QString::number(m.probability, 'g', 10);
    case 2:
        return QString::number(m.entryRate, 'g', 10);
    case 3:
        return QStringLiteral("exact");
    default:
        return {};
    }
}

QVariant CSolveResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    if (role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0:
        return QString::fromUtf8(kMarkingHeading);
    case 1:
        return QStringLiteral("Probability");
    case 2:
        return QStringLiteral("Entry rate");
    case 3:
        return QStringLiteral("Result");
    default:
        return {};
    }
}

CSolveResultsDlg::CSolveResultsDlg(std::shared_ptr<const MarkovSolution> solution, QWidget* parent)
    : CModellingResultsDlg(parent)
{
    setWindowTitle(QStringLiteral("Exact results (%1 chain states, residual %2)")
                       .arg(solution->states)
                       .arg(solution->residual, 0, 'g', 3));
    List()->setModel(new CSolveResultsModel(std::move(solution), this));
    const int widths[] = {180, 110, 110, 60};
    for (int c = 0; c < 4; ++c)
        List()->setColumnWidth(c, std::max(widths[c], List()->horizontalHeader()->sectionSizeHint(c)));
}

namespace {

QString FailureText(MarkovStatus status, const std::string& detail)
{
    QString text;
    switch (status) {
    case MarkovStatus::Cancelled:
        return QStringLiteral("The solution was cancelled; there are no results.");
    case MarkovStatus::BadParameter:
        text = QStringLiteral("The net cannot be solved");
        break;
    case MarkovStatus::NotMarkovian:
        text = QStringLiteral("The net cannot be solved exactly");
        break;
    case MarkovStatus::Livelock:
        text = QStringLiteral("The net cannot be solved: transitions fire without end");
        break;
    case MarkovStatus::Overflow:
        text = QStringLiteral("The net cannot be solved: a token count grows too large");
        break;
    case MarkovStatus::StateLimit:
    case MarkovStatus::OutOfMemory:
        text = QStringLiteral("The Markov chain is too large");
        break;
    case MarkovStatus::NotConverged:
        text = QStringLiteral("The solver did not converge");
        break;
    case MarkovStatus::Ok:
        return {};
    }
    if (!detail.empty())
        text += QStringLiteral(":\n") + QString::fromStdString(detail);
    return text + QStringLiteral(".\nThere are no results.");
}

}  // namespace

void RunSolve(QWidget* window, const COrvellaDoc& document)
{
    const NetData net = document.Snapshot();
    auto solution = std::make_shared<MarkovSolution>();
    ui::JobTexts texts;
    texts.label = QStringLiteral("Solving...");
    // Reports: the states found while the chain is built; minus one minus the
    // iterations while it is solved.
    texts.describe = [](double value) {
        if (value >= 0)
            return QStringLiteral("Building the Markov chain: %1 states").arg(static_cast<qlonglong>(value));
        return QStringLiteral("Solving the Markov chain: %1 iterations").arg(static_cast<qlonglong>(-1 - value));
    };
    const ui::JobResult job = ui::RunJob(window, texts, [&](ui::CJobTicket& ticket) {
        MarkovOptions options;
        options.progress = [&ticket](const MarkovProgress& p) {
            ticket.Report(p.stage == MarkovProgress::Stage::Building ? static_cast<double>(p.states)
                                                                     : -1.0 - static_cast<double>(p.iterations));
            return !ticket.Cancelled();
        };
        *solution = SolveMarkov(net, options);
    });

    QString failure;
    switch (job.outcome) {
    case ui::JobOutcome::Done:
        if (!solution->Ok())
            failure = FailureText(solution->status, solution->message);
        break;
    case ui::JobOutcome::Cancelled:
        failure = FailureText(MarkovStatus::Cancelled, {});
        break;
    case ui::JobOutcome::OutOfMemory:
        failure = FailureText(MarkovStatus::OutOfMemory, {});
        break;
    case ui::JobOutcome::Failed:
        failure = QStringLiteral("The solution failed: ") + QString::fromStdString(job.message);
        break;
    case ui::JobOutcome::Busy:
    case ui::JobOutcome::Withdrawn:
        return;
    }
    if (!failure.isEmpty()) {
        ui::Message(window, failure, QMessageBox::Ok, QMessageBox::Warning);
        return;
    }
    CSolveResultsDlg results(solution, window);
    results.exec();
}
