#pragma once

// What the desktop's tests use to see the message boxes a window shows.

#include <QMessageBox>
#include <QStringList>

#include "desktop/dialog_hooks.h"

// Records the texts (and detail texts) of the message boxes shown while it lives, answering each with
// the given button.
class MessageRecorder {
public:
    explicit MessageRecorder(QMessageBox::StandardButton answer = QMessageBox::Ok)
    {
        m_previous = ui::SetMessageHook([this, answer](QWidget*, const QString& text, QMessageBox::StandardButtons,
                                                       QMessageBox::Icon) {
            texts << text;
            details << ui::LastMessageDetail();
            return answer;
        });
    }
    ~MessageRecorder() { ui::SetMessageHook(m_previous); }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    QStringList texts;
    QStringList details;  // the detail text of each, empty when it had none

private:
    ui::MessageHook m_previous;
};
