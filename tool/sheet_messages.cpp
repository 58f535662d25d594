/*
 * Every message in the tool goes through show_message, which forwards to the replaceable
 * message_hook. By default that is message_box, a modal QMessageBox whose icon and buttons follow
 * the message kind and whose result is mapped back to a message_answer.
 */
#include "tool/sheet_messages.h"

#include <QMessageBox>

namespace {

message_answer message_box(QWidget* parent, message_kind kind, const QString& caption,
                           const QString& text)
{
    QMessageBox box(parent);
    box.setWindowTitle(caption);
    box.setText(text);
    switch (kind) {
    case message_kind::error:
        box.setIcon(QMessageBox::Critical);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case message_kind::information:
        box.setIcon(QMessageBox::Information);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case message_kind::exclamation:
        box.setIcon(QMessageBox::Warning);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case message_kind::question_yes_no:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    case message_kind::exclamation_retry:
        box.setIcon(QMessageBox::Warning);
        box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Yes: return message_answer::yes;
    case QMessageBox::No: return message_answer::no;
    case QMessageBox::Retry: return message_answer::retry;
    case QMessageBox::Cancel: return message_answer::cancel;
    // Ok, and any result not listed above, reads as ok.
    default: return message_answer::ok;
    }
}

}  // namespace

// Assigning another function here changes how every message is shown and answered, with no change
// needed in any caller of show_message.
message_function message_hook = message_box;

message_answer show_message(QWidget* parent, message_kind kind, const QString& caption,
                            const QString& text)
{
    return message_hook(parent, kind, caption, text);
}
