// Reading and filling the pages' fields: the data exchange every page and
// dialog shares. A read that fails shows its message, puts the focus on the
// field and answers false; the caller abandons the rest of its read.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

class QLineEdit;

enum class number_kind { is_signed, is_unsigned };

bool read_number(QLineEdit* edit, number_kind kind, int64_t low, int64_t high, uint32_t* value);
// Refuses a text of more than max characters.
bool read_text(QLineEdit* edit, int max, QString* value);
// For texts that come from elsewhere than a field (a drop-down's entry).
bool check_text_length(QWidget* focus, const QString& text, int max);

// The field that the last failed read refused, so that a page shown again
// can give it the focus.
QWidget* last_refused_field();

// Blanks, tabs and line breaks at the start go; the rest stays as typed.
QString without_leading_space(const QString& text);

// Texts are bytes in the file, one character each.
QString text_of(const char* field, size_t width);
void store_text(char* field, size_t width, const QString& text);

template <size_t N>
QString text_of(const char (&field)[N]) { return text_of(field, N); }
template <size_t N>
void store_text(char (&field)[N], const QString& text) { store_text(field, N, text); }
