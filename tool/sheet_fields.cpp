/*
 * Connects the pages' Qt fields to the shared settings table. Each read turns a field's text into
 * Latin-1 bytes and validates it by its table row. On a refusal it shows the table's message,
 * focuses and selects the field, and remembers it for last_refused_field. Texts move between
 * QStrings and the record's fixed byte arrays through text_of and store_text.
 */
#include "tool/sheet_fields.h"

#include "tool/sheet_messages.h"

#include <QLineEdit>
#include <QPointer>

#include <cstring>

namespace {

// A QPointer turns null when its widget is destroyed, so last_refused_field never hands out a
// deleted field.
QPointer<QWidget> refused_field;

void refuse(QWidget* field, const QString& message)
{
    refused_field = field;
    // The message box is parented to the field's window, or has no parent when field is null.
    show_message(field ? field->window() : nullptr, message_kind::exclamation, sheet_caption,
                 message);
    if (field)
        field->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(field))
        edit->selectAll();
}

bool is_blank(QChar c)
{
    // Only these four characters count; vertical tab and form feed stay in the text, unlike in the
    // table's own trimming.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A refused value shows the table's message; false then.
bool accepted(QWidget* field, const std::string& message)
{
    if (message.empty())
        return true;
    refuse(field, QString::fromStdString(message));
    return false;
}

}  // namespace

QWidget* last_refused_field()
{
    return refused_field;
}

const setting_rule& setting_row(const char* name)
{
    const setting_rule* rule = find_setting(name);
    Q_ASSERT(rule);
    return *rule;
}

const list_field_rule& list_field_row(settings_list list, const char* name)
{
    const list_rule& rules = list_rules(list);
    for (size_t i = 0; i < rules.field_count; ++i)
        if (strcmp(rules.fields[i].name, name) == 0)
            return rules.fields[i];
    Q_ASSERT(false);
    return rules.fields[0];
}

bool read_setting_number(QLineEdit* edit, const char* name, uint32_t* value)
{
    int64_t number = 0;
    if (!accepted(edit, validate_setting(setting_row(name), edit->text().toLatin1().toStdString(),
                                         &number)))
        return false;
    *value = static_cast<uint32_t>(number);
    return true;
}

bool read_setting_text(QLineEdit* edit, const char* name, QString* value)
{
    // The text is validated as typed and returned unchanged; leading blanks go only where the
    // caller applies without_leading_space.
    if (!check_setting_text(edit, name, edit->text()))
        return false;
    *value = edit->text();
    return true;
}

bool check_setting_text(QWidget* focus, const char* name, const QString& text)
{
    return accepted(focus,
                    validate_setting(setting_row(name), text.toLatin1().toStdString(), nullptr));
}

bool read_list_number(QLineEdit* edit, settings_list list, const char* name, uint32_t* value)
{
    int64_t number = 0;
    if (!accepted(edit, validate_list_field(list_field_row(list, name),
                                            edit->text().toLatin1().toStdString(), &number)))
        return false;
    *value = static_cast<uint32_t>(number);
    return true;
}

bool read_list_text(QLineEdit* edit, settings_list list, const char* name, QString* value)
{
    if (!accepted(edit, validate_list_field(list_field_row(list, name),
                                            edit->text().toLatin1().toStdString(), nullptr)))
        return false;
    *value = edit->text();
    return true;
}

QString without_leading_space(const QString& text)
{
    int i = 0;
    while (i < text.size() && is_blank(text[i]))
        ++i;
    return text.mid(i);
}

QString text_of(const char* field, size_t width)
{
    // strnlen stops at width, so a field that fills every byte reads back as width characters.
    return QString::fromLatin1(field, static_cast<qsizetype>(strnlen(field, width)));
}

void store_text(char* field, size_t width, const QString& text)
{
    QByteArray bytes = text.toLatin1();
    // After zeroing, at most width - 1 bytes are copied, so the field always ends with a zero:
    // "abcdef" into width 4 keeps "abc".
    size_t length = std::min(static_cast<size_t>(bytes.size()), width - 1);
    memset(field, 0, width);
    memcpy(field, bytes.constData(), length);
}
