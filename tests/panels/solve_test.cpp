// Model > Solve: the exact results in the results window, and the paths that must show
// no results.

#include <QApplication>
#include <QMainWindow>
#include <QProgressDialog>
#include <QPushButton>
#include <QHeaderView>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <functional>

#include "desktop/background_job.h"
#include "desktop/dialog_hooks.h"
#include "markov/ui/solve_command.h"
#include "model/net_doc.h"
#include "test_nets.h"

namespace {

// Reads one row as displayed text; the view must already have a model.
QStringList Row(const QTableView* view, int row)
{
    QStringList cells;
    for (int c = 0; c < view->model()->columnCount(); ++c)
        cells << view->model()->index(row, c).data().toString();
    return cells;
}

QStringList Headings(const QTableView* view)
{
    QStringList h;
    for (int c = 0; c < view->model()->columnCount(); ++c)
        h << view->model()->headerData(c, Qt::Horizontal).toString();
    return h;
}

}  // namespace

class SolveTest : public QObject {
    Q_OBJECT

    QStringList m_messages;
    QMainWindow* m_frame = nullptr;

    // Runs Model > Solve; onResults sees the results window (then closed).
    bool Solve(const NetData& net, const std::function<void(CSolveResultsDlg*)>& onResults)
    {
        COrvellaDoc doc;
        doc.Load(net);
        bool shown = false;
        QWidget* seen = nullptr;
        QTimer timer;
        timer.setInterval(10);
        // The lambda refers to the locals above. The timer is declared after them and so destroyed
        // first, which means no tick can reach a dead local.
        connect(&timer, &QTimer::timeout, this, [&] {
            auto* r = qobject_cast<CSolveResultsDlg*>(QApplication::activeModalWidget());
            // A progress dialog fails the cast and is left alone, so shown turns true for a
            // results window only.
            if (!r || r == seen)
                return;
            seen = r;
            shown = true;
            // A failed QCOMPARE in onResults returns from that callback only, so accept still
            // closes the window and RunSolve can return.
            onResults(r);
            r->accept();
        });
        timer.start();
        RunSolve(m_frame, doc);
        // qFail is used because QVERIFY's plain return does not fit a bool function.
        if (doc.IsModified())
            QTest::qFail("solving marked the net modified", __FILE__, __LINE__);
        return shown;
    }

private slots:
    void init()
    {
        m_messages.clear();
        ui::SetMessageHook([this](QWidget*, const QString& text, QMessageBox::StandardButtons, QMessageBox::Icon) {
            m_messages << text;
            return QMessageBox::Ok;
        });
        m_frame = new QMainWindow;
        m_frame->show();
    }
    void cleanup()
    {
        ui::SetMessageHook({});
        // The job hook set by a test must not act on the next one.
        ui::SetJobDialogHook({});
        delete m_frame;
    }

    void exactResultsInTheResultsWindow()
    {
        NetData net = panels_test::TwoPositionRing();
        net.transitions[1].g = 3.0;  // M0 holds 3/4 of the time
        const bool shown = Solve(net, [](CSolveResultsDlg* r) {
            QTableView* markings = r->List();
            QCOMPARE(Headings(markings), (QStringList{"Маркировка", "Probability", "Entry rate", "Result"}));
            QCOMPARE(markings->model()->rowCount(), 2);
            // M0 is left at rate 1 and M1 at rate 3. In balance 0.75 * 1 = 0.25 * 3, which gives
            // the probabilities 0.75 and 0.25 and the same entry rate, 0.75, for both.
            QCOMPARE(Row(markings, 0), (QStringList{"M0 (1,0)", "0.75", "0.75", "exact"}));
            QCOMPARE(Row(markings, 1), (QStringList{"M1 (0,1)", "0.25", "0.75", "exact"}));
            // Only the start of the title is fixed; whatever follows the state count is left open.
            QVERIFY(r->windowTitle().startsWith("Exact results (2 chain states"));
            for (int c = 0; c < 4; ++c)
                QVERIFY(markings->columnWidth(c) >= markings->horizontalHeader()->sectionSizeHint(c));
        });
        QVERIFY(shown);
        QVERIFY(m_messages.isEmpty());
    }

    void refusalsAndCancelShowNoResults()
    {
        NetData uniform = panels_test::TwoPositionRing();
        // The unchanged ring, with intensity 1.0, is solved in the test above; this one value is
        // enough for a refusal that names the transition and the number.
        uniform.transitions[0].intensity = 0.333;
        QVERIFY(!Solve(uniform, [](CSolveResultsDlg*) {}));
        QCOMPARE(m_messages.size(), 1);
        QVERIFY(m_messages[0].contains("t0 has a uniform delay (Intensity 0.333)"));

        // Cancel while the chain of an unbounded net is being built.
        NetData grow = panels_test::TwoPositionRing();
        // Each firing of t0 now adds a token to the net and t1 removes none, so new markings never
        // run out and the build is still going when the click comes.
        grow.connections.push_back({false, 0, 0, 1, {}});  // t0 gives back to P0 as well
        ui::SetJobDialogHook([](QProgressDialog* dialog) {
            QTimer::singleShot(200, dialog, [dialog] { dialog->findChild<QPushButton*>()->click(); });
        });
        QVERIFY(!Solve(grow, [](CSolveResultsDlg*) {}));
        // The messages are not cleared in between, so the refusal is still at index 0 and the
        // cancellation is at index 1.
        QCOMPARE(m_messages.size(), 2);
        QCOMPARE(m_messages[1], QString("The solution was cancelled; there are no results."));
    }
};

QTEST_MAIN(SolveTest)
#include "solve_test.moc"
