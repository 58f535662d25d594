// Every message box of the tool goes through show_message, so that a test can
// answer it and read its text instead of a person.
#pragma once

#include <QString>

class QWidget;

enum class message_kind {
    error,               // OK, error icon
    information,         // OK, information icon
    exclamation,         // OK, exclamation icon: a field's value refused
    question_yes_no,     // Yes and No, question icon
    exclamation_retry,   // Retry and Cancel, exclamation icon
};

enum class message_answer { ok, yes, no, retry, cancel };

using message_function = message_answer (*)(QWidget* parent, message_kind kind,
                                            const QString& caption, const QString& text);

// Replaceable by tests; the default shows a QMessageBox.
extern message_function message_hook;

message_answer show_message(QWidget* parent, message_kind kind, const QString& caption,
                            const QString& text);

// The sheet's caption, which titles its message boxes.
inline const char sheet_caption[] = "Brimlode Configuration";
