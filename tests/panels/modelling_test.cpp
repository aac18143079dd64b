// Model > Run: the parameters dialog's number rules, a run of a net into the
// results table, and the paths that must show no results.

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <functional>
#include <optional>

#include "desktop/background_job.h"
#include "desktop/dialog_hooks.h"
#include "model/net_doc.h"
#include "simulation/modelling_engine.h"
#include "simulation/ui/modelling_dialogs.h"
#include "test_nets.h"

namespace {

// An unnamed findChild takes the first push button found under the dialog, so this works only
// while no other button comes ahead of Cancel.
void ClickCancel(QProgressDialog* dialog)
{
    dialog->findChild<QPushButton*>()->click();  // what the Cancel button does
}

// Answers the modal dialogs of a command as they come up.
class DialogDriver : public QObject {
public:
    // A dialog whose handler is unset stays open. Each handler has to close its dialog itself, or
    // the command that opened it never gets control back.
    std::function<void(CModellingParamsDlg*)> onParams;
    std::function<void(CModellingResultsDlg*)> onResults;

    DialogDriver()
    {
        m_timer.setInterval(10);
        // Timer events still arrive inside a modal dialog's own event loop, so dialogs can be
        // answered here while the command under test has not yet returned.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            // The timer ticks every 10 ms but a dialog must be answered once, so the one already
            // seen is passed over.
            if (!modal || modal == m_pSeen)
                return;
            // Noted before the handler runs: if the handler enters an event loop, the next tick
            // must not answer the same dialog again. Other modal widgets, such as a progress
            // dialog, are noted too but match neither cast.
            m_pSeen = modal;
            if (auto* p = qobject_cast<CModellingParamsDlg*>(modal); p && onParams)
                onParams(p);
            else if (auto* r = qobject_cast<CModellingResultsDlg*>(modal); r && onResults)
                onResults(r);
        });
        m_timer.start();
    }

private:
    QTimer m_timer;
    // Only compared, never dereferenced, so it may outlive the dialog it points to.
    QWidget* m_pSeen = nullptr;
};

// A copy of the view's contents as text, which stays usable after the results dialog has closed.
struct Table {
    QStringList headings;
    std::vector<QStringList> rows;
    bool headingsFit = true;  // no column cuts its heading off
};

// A view without a model gives an empty table, with headingsFit still true.
Table ReadTable(const QTableView* view)
{
    Table t;
    const QAbstractItemModel* m = view->model();
    if (!m)
        return t;
    for (int c = 0; c < m->columnCount(); ++c) {
        t.headings << m->headerData(c, Qt::Horizontal).toString();
        // sectionSizeHint is the width the header wants for this column; one narrow column turns
        // the flag false for good.
        t.headingsFit = t.headingsFit && view->columnWidth(c) >= view->horizontalHeader()->sectionSizeHint(c);
    }
    for (int r = 0; r < m->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < m->columnCount(); ++c)
            row << m->index(r, c).data().toString();
        t.rows.push_back(row);
    }
    return t;
}

}  // namespace

class ModellingTest : public QObject {
    Q_OBJECT

    QStringList m_messages;
    QMainWindow* m_frame = nullptr;

    // Runs the command; params answers the first dialog. Returns the results table,
    // or nothing when no results dialog came up.
    std::optional<Table> Run(const NetData& net, const std::function<void(CModellingParamsDlg*)>& params)
    {
        COrvellaDoc doc;
        doc.Load(net);
        // Filled only by onResults, so it stays empty after a cancelled or failed run.
        std::optional<Table> table;
        DialogDriver driver;
        driver.onParams = params;
        // The table is read before accept, while the dialog and its model still exist.
        driver.onResults = [&table](CModellingResultsDlg* r) {
            table = ReadTable(r->List());
            r->accept();
        };
        RunModelling(m_frame, doc);
        // QVERIFY contains a plain return, which does not compile in a function that returns a
        // value; qFail records the failure and lets the code go on.
        if (doc.IsModified())
            QTest::qFail("the run marked the net modified", __FILE__, __LINE__);
        return table;
    }

private slots:
    // Qt Test calls init before and cleanup after each test slot, so every test starts with no
    // messages and a new window.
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
        // Hooks set by a test may hold references to its locals. They are dropped here because a
        // failed check leaves the test early, and cleanup still runs then.
        ui::SetJobDialogHook({});
        delete m_frame;
    }

    void timeBoxTakesOnlyFiniteNumbers()
    {
        // An empty value means the text is refused. 1e999 overflows a double, and 12abc shows that
        // a leading number is not enough, while blanks around 250 are accepted.
        const struct {
            const char* text;
            std::optional<double> value;
        } cases[] = {{"100", 100.0}, {" 250 ", 250.0}, {"1e2", 100.0}, {"-3.5", -3.5}, {"0", 0.0},
                     {"abc", {}},    {"", {}},         {"12abc", {}}, {"inf", {}},   {"nan", {}},
                     {"1e999", {}},  {"0x10", {}}};
        for (const auto& k : cases)
            QCOMPARE(CModellingParamsDlg::ParseNumber(k.text), k.value);

        CModellingParamsDlg dlg;
        dlg.m_dModelTime = 100.0;
        dlg.show();
        QCOMPARE(dlg.TimeEdit()->text(), QString("100"));
        dlg.TimeEdit()->setText("letters");
        // A refused text must leave the dialog open and the old 100 in place; only an accept with
        // a valid number changes m_dModelTime.
        dlg.accept();
        QCOMPARE(m_messages, QStringList{"Please enter a number."});
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.m_dModelTime, 100.0);
        dlg.TimeEdit()->setText("0.25");
        dlg.accept();
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.m_dModelTime, 0.25);
    }

    void runShowsTheRecordsInOrder()
    {
        QString shown;
        const auto table = Run(panels_test::TwoPositionRing(), [&shown](CModellingParamsDlg* p) {
            shown = p->TimeEdit()->text();
            p->accept();
        });
        QCOMPARE(shown, QString("100"));
        QVERIFY(m_messages.isEmpty());
        QVERIFY(table.has_value());
        QCOMPARE(table->headings, (QStringList{"Маркировка", "Количество входов", "Время"}));
        QVERIFY(table->headingsFit);
        QCOMPARE(table->rows.size(), std::size_t(2));
        // The two times add up to the whole model time: 49.6785 + 50.3215 = 100. Such literal
        // figures can hold only while equal runs give equal results.
        QCOMPARE(table->rows[0], (QStringList{"M0 (1,0)", "45", "49.6785"}));
        QCOMPARE(table->rows[1], (QStringList{"M1 (0,1)", "45", "50.3215"}));

        // The same run again gives the same table.
        const auto again = Run(panels_test::TwoPositionRing(), [](CModellingParamsDlg* p) { p->accept(); });
        QVERIFY(again.has_value());
        QCOMPARE(again->rows, table->rows);
    }

    void thousandsOfRecordsKeepTheirOrder()
    {
        // t0 puts its token back into P0 and one more into P1 each time: every firing
        // meets a new marking.
        NetData counter;
        counter.nPositions = 2;
        counter.positions = {{0, 40, 40, 1}, {1, 200, 40, 0}};
        counter.nTransitions = 1;
        counter.transitions = {{0, 120, 40, 0, 1.0, 1.0}};
        // The first connection takes P0's token, the second puts it back and the third adds one to
        // P1, so (1,0) becomes (1,1), then (1,2).
        counter.connections = {{true, 0, 0, 1, {}}, {false, 0, 0, 1, {}}, {false, 0, 1, 1, {}}};
        const auto table = Run(counter, [](CModellingParamsDlg* p) {
            p->TimeEdit()->setText("3000");
            p->accept();
        });
        QVERIFY(table.has_value());
        QVERIFY(table->rows.size() > 2000);
        for (std::size_t i = 0; i < table->rows.size(); ++i) {
            // arg replaces both %1 marks, so i = 7 gives "M7 (1,7)". Rows sorted as text would
            // fail at i = 2, where M10 would follow M1.
            QCOMPARE(table->rows[i][0], QString("M%1 (1,%1)").arg(i));
            // P1 only grows, so no marking is ever entered twice.
            QCOMPARE(table->rows[i][1], QString("1"));
        }
    }

    void nothingRunsOrShowsWithoutResults()
    {
        // Cancel on the parameters.
        bool ran = false;
        // The flag shows whether a progress dialog was ever made, that is, whether a job started
        // despite the Cancel.
        ui::SetJobDialogHook([&ran](QProgressDialog*) { ran = true; });
        QVERIFY(!Run(panels_test::TwoPositionRing(), [](CModellingParamsDlg* p) { p->reject(); }));
        QVERIFY(!ran);
        QVERIFY(m_messages.isEmpty());

        // Moment transitions that never stop.
        QVERIFY(!Run(panels_test::MomentSource(), [](CModellingParamsDlg* p) { p->accept(); }));
        QCOMPARE(m_messages.size(), 1);

        // Cancel while the run goes on.
        m_messages.clear();
        ui::SetJobDialogHook([](QProgressDialog* dialog) {
            // With the dialog as context object, the pending click is dropped if the dialog is
            // destroyed first.
            QTimer::singleShot(200, dialog, [dialog] { ClickCancel(dialog); });
        });
        QVERIFY(!Run(panels_test::TwoPositionRing(), [](CModellingParamsDlg* p) {
            // The huge model time keeps the run going well past the 200 ms before the click.
            p->TimeEdit()->setText("1e15");
            p->accept();
        }));
        QCOMPARE(m_messages.size(), 1);
        QVERIFY(m_messages[0].contains("cancelled"));
        QVERIFY(!ui::JobRunning());

        // Stopped by the application (Exit): no results and no message either.
        m_messages.clear();
        // CancelJob is called directly instead of pressing the button: the button leaves one
        // message, this way leaves none.
        ui::SetJobDialogHook([](QProgressDialog* dialog) { QTimer::singleShot(200, dialog, [] { ui::CancelJob(); }); });
        QVERIFY(!Run(panels_test::TwoPositionRing(), [](CModellingParamsDlg* p) {
            p->TimeEdit()->setText("1e15");
            p->accept();
        }));
        QVERIFY(m_messages.isEmpty());
        QVERIFY(!ui::JobRunning());
    }

    void resultsWithoutEngineHaveNoColumns()
    {
        CModellingResultsDlg dlg;
        dlg.OnInitDialog();
        // Either no model or a model without columns will do; the null test has to come first.
        QVERIFY(!dlg.List()->model() || dlg.List()->model()->columnCount() == 0);
        QCOMPARE(dlg.windowTitle(), QString("Modelling results"));
    }
};

// The Q_OBJECT class is defined in a .cpp, so its moc output is included here, after the class.
QTEST_MAIN(ModellingTest)
#include "modelling_test.moc"
