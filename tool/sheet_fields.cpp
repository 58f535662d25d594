#include "tool/sheet_fields.h"

#include "tool/sheet_messages.h"

#include <QLineEdit>
#include <QPointer>

#include <cstring>

namespace {

QPointer<QWidget> refused_field;

void refuse(QWidget* field, const QString& message)
{
    refused_field = field;
    show_message(field ? field->window() : nullptr, message_kind::exclamation, sheet_caption,
                 message);
    if (field)
        field->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(field))
        edit->selectAll();
}

bool is_blank(QChar c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A decimal number between blanks, with a sign only where the field is
// signed; a number too long for 64 bits counts as out of any range.
enum class parse_result { number, not_a_number, too_large };

parse_result parse_number(const QString& text, number_kind kind, int64_t* value)
{
    int i = 0;
    int n = text.size();
    while (i < n && is_blank(text[i]))
        ++i;
    while (n > i && is_blank(text[n - 1]))
        --n;
    bool negative = false;
    if (i < n && kind == number_kind::is_signed && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == n)
        return parse_result::not_a_number;
    int64_t result = 0;
    bool too_large = false;
    for (; i < n; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return parse_result::not_a_number;
        if (result > (INT64_MAX - 9) / 10)
            too_large = true;
        else
            result = result * 10 + (text[i].unicode() - '0');
    }
    if (too_large)
        return parse_result::too_large;
    *value = negative ? -result : result;
    return parse_result::number;
}

}  // namespace

QWidget* last_refused_field()
{
    return refused_field;
}

bool read_number(QLineEdit* edit, number_kind kind, int64_t low, int64_t high, uint32_t* value)
{
    int64_t number = 0;
    parse_result parsed = parse_number(edit->text(), kind, &number);
    if (parsed == parse_result::not_a_number) {
        refuse(edit, kind == number_kind::is_signed
                         ? QStringLiteral("Please enter an integer.")
                         : QStringLiteral("Please enter a positive integer."));
        return false;
    }
    if (parsed == parse_result::too_large || number < low || number > high) {
        refuse(edit, QStringLiteral("Please enter an integer between %1 and %2.")
                         .arg(low)
                         .arg(high));
        return false;
    }
    *value = static_cast<uint32_t>(number);
    return true;
}

bool check_text_length(QWidget* focus, const QString& text, int max)
{
    if (text.size() <= max)
        return true;
    refuse(focus, QStringLiteral("Please enter no more than %1 characters.").arg(max));
    return false;
}

bool read_text(QLineEdit* edit, int max, QString* value)
{
    QString text = edit->text();
    if (!check_text_length(edit, text, max))
        return false;
    *value = text;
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
    return QString::fromLatin1(field, static_cast<qsizetype>(strnlen(field, width)));
}

void store_text(char* field, size_t width, const QString& text)
{
    QByteArray bytes = text.toLatin1();
    size_t length = std::min(static_cast<size_t>(bytes.size()), width - 1);
    memset(field, 0, width);
    memcpy(field, bytes.constData(), length);
}
