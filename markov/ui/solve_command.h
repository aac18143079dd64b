#pragma once

// Model > Solve: the exact long-run results of the active net, computed from the Markov
// chain of the simulation's own steps on a snapshot of the net, away from the
// user-interface thread (a progress dialog with Cancel), and shown in the window of
// Model > Run's results, with a column saying exact.

#include <QAbstractTableModel>

#include <memory>

#include "markov/markov_solver.h"
#include "simulation/ui/modelling_dialogs.h"

class COrvellaDoc;
class QWidget;

// One row per record marking: marking, probability, entry rate, "exact".
class CSolveResultsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    CSolveResultsModel(std::shared_ptr<const MarkovSolution> solution, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::shared_ptr<const MarkovSolution> m_pSolution;
};

// Model > Run's results window showing a solution.
class CSolveResultsDlg : public CModellingResultsDlg {
    Q_OBJECT
public:
    CSolveResultsDlg(std::shared_ptr<const MarkovSolution> solution, QWidget* parent = nullptr);
};

// The Solve command of a net window. The net is only read.
void RunSolve(QWidget* window, const COrvellaDoc& document);
