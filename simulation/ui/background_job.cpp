#include "simulation/ui/background_job.h"

#include <QApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QProgressDialog>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <vector>

namespace ui {

namespace {

constexpr int kSteps = 1000;  // of a bar that shows how far a measured job has come

struct JobState {
    std::shared_ptr<CJobTicket> ticket;  // of the running job, or null
    std::function<void(QProgressDialog*)> dialogHook;
    std::vector<std::function<void()>> whenDone;
};

JobState& State()
{
    static JobState state;
    return state;
}

// Keeps the user's input away from every window but the progress dialog while a job
// runs, also before the dialog shows (it appears only when the job lasts).
class CInputBlocker : public QObject {
public:
    explicit CInputBlocker(QWidget* dialog) : m_pDialog(dialog) { qApp->installEventFilter(this); }
    ~CInputBlocker() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::Drop:
            break;
        default:
            return false;
        }
        // Windows hand their input on to their widgets; it is stopped there.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget == m_pDialog || m_pDialog->isAncestorOf(widget))
            return false;
        event->accept();  // a shortcut overridden here does not fire
        return true;
    }

private:
    QWidget* m_pDialog;
};

}  // namespace

JobResult RunJob(QWidget* window, const JobTexts& texts, std::function<void(CJobTicket&)> work)
{
    JobState& state = State();
    if (state.ticket)
        return {JobOutcome::Busy, {}};
    auto ticket = std::make_shared<CJobTicket>();
    state.ticket = ticket;

    QWidget* top = window ? window->window() : nullptr;
    const bool measured = texts.total > 0.0 && std::isfinite(texts.total);
    QProgressDialog dialog(texts.label, QStringLiteral("Cancel"), 0, measured ? kSteps : 0, top);
    dialog.setWindowTitle(QStringLiteral("Orvella"));
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setMinimumDuration(250);
    // The Cancel button, Escape and the close box all count.
    QObject::connect(&dialog, &QProgressDialog::canceled, [ticket] { ticket->Cancel(); });
    QObject::connect(&dialog, &QDialog::rejected, [ticket] { ticket->Cancel(); });
    if (state.dialogHook)
        state.dialogHook(&dialog);

    const CInputBlocker blocker(&dialog);
    auto outcome = std::make_shared<JobResult>();
    QEventLoop loop;
    QFutureWatcher<void> watcher;
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    QTimer tick;
    tick.setInterval(100);
    QObject::connect(&tick, &QTimer::timeout, &dialog, [&dialog, &texts, measured, ticket] {
        if (dialog.wasCanceled())
            ticket->Cancel();
        if (ticket->Cancelled())
            return;
        if (texts.describe)
            dialog.setLabelText(texts.describe(ticket->Progress()));
        if (measured) {
            const double part = std::clamp(ticket->Progress() / texts.total, 0.0, 1.0);
            dialog.setValue(static_cast<int>(part * kSteps));
        }
    });
    watcher.setFuture(QtConcurrent::run([ticket, outcome, work = std::move(work)] {
        try {
            work(*ticket);
        } catch (const std::bad_alloc&) {
            *outcome = {JobOutcome::OutOfMemory, {}};
        } catch (const std::exception& e) {
            *outcome = {JobOutcome::Failed, e.what()};
        } catch (...) {
            *outcome = {JobOutcome::Failed, "unknown error"};
        }
    }));
    dialog.setValue(0);  // starts the dialog's timer: it shows only when the job lasts
    tick.start();
    if (!watcher.isFinished())
        loop.exec();
    watcher.waitForFinished();
    tick.stop();
    dialog.hide();

    if (ticket->Withdrawn())
        *outcome = {JobOutcome::Withdrawn, {}};
    else if (outcome->outcome == JobOutcome::Done && ticket->Cancelled())
        outcome->outcome = JobOutcome::Cancelled;
    state.ticket.reset();
    std::vector<std::function<void()>> then = std::move(state.whenDone);
    state.whenDone.clear();
    for (auto& f : then)
        QTimer::singleShot(0, [f = std::move(f)] { f(); });
    return *outcome;
}

bool JobRunning()
{
    return State().ticket != nullptr;
}

void CancelJob()
{
    if (State().ticket)
        State().ticket->Withdraw();
}

void WhenNoJob(std::function<void()> then)
{
    if (!JobRunning())
        then();
    else
        State().whenDone.push_back(std::move(then));
}

void SetJobDialogHook(std::function<void(QProgressDialog*)> hook)
{
    State().dialogHook = std::move(hook);
}

}  // namespace ui
