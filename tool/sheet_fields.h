// Reading and filling the pages' fields: the data exchange every page and
// dialog shares. A read that fails shows its message, puts the focus on the
// field and answers false; the caller abandons the rest of its read.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

class QLineEdit;
class QWidget;

#include "tool/settings_rules.h"

// A setting's field, validated by its row of the settings table (by field
// name), which the terminal commands share.
bool read_setting_number(QLineEdit* edit, const char* name, uint32_t* value);
bool read_setting_text(QLineEdit* edit, const char* name, QString* value);
// For a text that comes from elsewhere than a line edit (a drop-down's entry).
bool check_setting_text(QWidget* focus, const char* name, const QString& text);
// A field of a list record.
bool read_list_number(QLineEdit* edit, settings_list list, const char* name, uint32_t* value);
bool read_list_text(QLineEdit* edit, settings_list list, const char* name, QString* value);

// The rows, for ranges and lengths; the names are the table's own.
const setting_rule& setting_row(const char* name);
const list_field_rule& list_field_row(settings_list list, const char* name);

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
