/*
 * Builds the sheet's pages and the controls on them. The sheet_page constructor gives each page
 * its own copy of the configuration and names the page after its template identifier. The page_
 * helpers each create a Qt control as a child of the given parent, name it after its template
 * identifier where one is given, and set it at its template rectangle through place(). Qt deletes
 * a child widget with its parent, so the pages keep the returned raw pointers without deleting
 * them.
 */
#include "tool/pages.h"

#include "tool/sheet_fields.h"
#include "dialog_units/dialog_units.h"
#include "tool/sheet_up_down.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// values is a config_record member, so it holds its own copy of what get_config() returns; the
// page edits only this copy until copy_back.
sheet_page::sheet_page(const char* template_id, const char* caption_text, const char* anchor)
    : caption(caption_text), help_anchor(anchor), values(get_config())
{
    // The template identifier becomes the page's object name, just as the controls' identifiers
    // become theirs.
    setObjectName(template_id);
}

QLabel* page_label(QWidget* parent, const char* text, int x, int y, int w, int h, QWidget* buddy)
{
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    place(label, x, y, w, h);
    // With a buddy, the label's "&" mnemonic moves the focus to that control.
    if (buddy)
        label->setBuddy(buddy);
    return label;
}

QLineEdit* page_edit(QWidget* parent, const char* id, int max_length, int x, int y, int w, int h)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(id);
    // A max_length of zero or less leaves Qt's default limit in place; the pages pass 0 for number
    // fields.
    if (max_length > 0)
        edit->setMaxLength(max_length);
    place(edit, x, y, w, h);
    return edit;
}

QCheckBox* page_check(QWidget* parent, const char* id, const char* text, int x, int y, int w,
                      int h)
{
    auto* check = new QCheckBox(QString::fromLatin1(text), parent);
    check->setObjectName(id);
    place(check, x, y, w, h);
    return check;
}

void page_place(QWidget* widget, int x, int y, int w, int h)
{
    place(widget, x, y, w, h);
}

up_down_control* page_up_down(QWidget* parent, QLineEdit* buddy, const char* name, int x, int y,
                              int w, int h)
{
    // The range comes from the named setting's row and is cast to int, so the arrows and the
    // typed-value check share one table.
    const setting_rule& rule = setting_row(name);
    auto* steps = new up_down_control(parent, buddy, static_cast<int>(rule.spin_minimum),
                                      static_cast<int>(rule.spin_maximum));
    steps->setObjectName(rule.spin_control);
    place(steps, x, y, w, h);
    return steps;
}

QGroupBox* page_group(QWidget* parent, const char* title, int x, int y, int w, int h)
{
    auto* group = new QGroupBox(QString::fromLatin1(title), parent);
    place(group, x, y, w, h);
    // Lowering the group puts it beneath its sibling controls, so the controls inside its
    // rectangle stay visible and clickable whether they were created before it or after.
    group->lower();
    return group;
}

QPushButton* page_button(QWidget* parent, const char* id, const char* text, int x, int y, int w,
                         int h)
{
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    // A null id leaves the button without an object name.
    if (id)
        button->setObjectName(id);
    place(button, x, y, w, h);
    return button;
}
