#include "editor/dialog_hooks.h"

#include <QFileDialog>

namespace ui {

namespace {
MessageHook& CurrentMessageHook()
{
    static MessageHook hook;
    return hook;
}
FileHook& CurrentFileHook()
{
    static FileHook hook;
    return hook;
}
}  // namespace

QMessageBox::StandardButton Message(QWidget* parent, const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::Icon icon)
{
    if (const MessageHook& hook = CurrentMessageHook())
        return hook(parent, text, buttons, icon);
    QMessageBox box(icon, QStringLiteral("Orvella"), text, buttons, parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

MessageHook SetMessageHook(MessageHook hook)
{
    return std::exchange(CurrentMessageHook(), std::move(hook));
}

QString AskFileName(QWidget* parent, bool save, const QString& suggested, const QString& filter)
{
    if (const FileHook& hook = CurrentFileHook())
        return hook(parent, save, suggested, filter);
    if (save) {
        QFileDialog dialog(parent, QString(), suggested, filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("net"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {};
        return dialog.selectedFiles().front();
    }
    return QFileDialog::getOpenFileName(parent, QString(), suggested, filter);
}

FileHook SetFileHook(FileHook hook)
{
    return std::exchange(CurrentFileHook(), std::move(hook));
}

}  // namespace ui
