#pragma once

// The Play panel: a dock of the main window that shows the token game of the active
// net view (its step list, with the current step marked) and drives it: Back,
// Forward, Reset, a random Step, Run/Stop at 1 to 50 steps a second, automatic
// moment firing, and "Set as Initial Marking". It holds no game of its own: the view
// that plays owns it, and the panel follows whichever view the frame hands it.

#include <QAbstractTableModel>
#include <QDockWidget>
#include <QPointer>

#include <random>

class COrvellaView;
class CTokenGame;
class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;
class QTableView;
class QTimer;

// The steps of a game as rows: row 0 the start, row i the i-th step.
class CPlayStepsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CPlayStepsModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
    void Reset(const CTokenGame* game);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const CTokenGame* m_pGame = nullptr;
};

// "(1,0,ω)": the counts of a marking, ω for an unbounded count.
QString PlayMarkingText(const std::vector<int32_t>& marking);
// "t0 m2 m3": the transitions of a step in firing order.
QString PlayFiredText(const CTokenGame& game, const std::vector<int32_t>& fired);

class CPlayPanel : public QDockWidget {
    Q_OBJECT
public:
    explicit CPlayPanel(QWidget* parent = nullptr);
    ~CPlayPanel() override;

    // Follows the view (the active net view, or null); called by the frame's refresh.
    void Refresh(COrvellaView* view);
    COrvellaView* View() const { return m_pView; }

    // The panel's commands, also reached from the Model menu.
    void OnBack();
    void OnForward();
    void OnReset();
    // One random step; false in a dead marking (the status bar says so).
    bool OnRandomStep();
    void OnRunStop();
    bool Running() const;
    void OnSetInitial();
    // Steps a second of Run (1 to 50).
    void SetSpeed(int stepsPerSecond);
    void Seed(uint64_t seed) { m_random.seed(seed); }

    QTableView* List() const { return m_list; }
    CPlayStepsModel* Steps() const { return m_pSteps; }
    QPushButton* RunButton() const { return m_btnRun; }
    QCheckBox* AutoMomentsBox() const { return m_chkAuto; }

signals:
    // A message for the status bar.
    void statusMessage(const QString& text);

private:
    void UpdateControls();
    void StopRun();
    void GoToRow(int row);

    QPointer<COrvellaView> m_pView;
    QMetaObject::Connection m_viewChanged;
    CPlayStepsModel* m_pSteps = nullptr;
    QTableView* m_list = nullptr;
    QLabel* m_lblState = nullptr;
    QPushButton* m_btnBack = nullptr;
    QPushButton* m_btnForward = nullptr;
    QPushButton* m_btnReset = nullptr;
    QPushButton* m_btnStep = nullptr;
    QPushButton* m_btnRun = nullptr;
    QPushButton* m_btnSetInitial = nullptr;
    QCheckBox* m_chkAuto = nullptr;
    QSlider* m_speed = nullptr;
    QLabel* m_lblSpeed = nullptr;
    QTimer* m_timer = nullptr;
    std::mt19937_64 m_random;
};
