// The six pages of the sheet. Each holds its own copy of the settings it
// shows, filled when the sheet is built; the controls are set from it each
// time the page becomes active, read back (and validated) when the user
// leaves it or presses OK, and the copy goes into the configuration only on
// OK, so a page never opened gives back what it was filled with.
#pragma once

#include "config/config.h"

#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class up_down_control;

class sheet_page : public QWidget {
public:
    sheet_page(const char* template_id, const char* caption, const char* help_anchor);

    virtual void activate() = 0;
    // Controls into values, in the page's order; false after a message.
    virtual bool read_back() = 0;
    // Values into the configuration, texts without leading white space.
    virtual void copy_back(config_record& config) = 0;

    const char* caption;
    const char* help_anchor;
    config_record values;
    bool opened = false;  // activated at least once
};

struct dialup_entries;

sheet_page* make_general_page();
sheet_page* make_cache_page();
sheet_page* make_network_page();
sheet_page* make_ttl_page();
sheet_page* make_access_page();
sheet_page* make_dial_page(const dialup_entries* dialup);

// Controls at template positions, in dialog units of their parent's font;
// id becomes the object name where the template gives one.
QLabel* page_label(QWidget* parent, const char* text, int x, int y, int w, int h,
                   QWidget* buddy = nullptr);
QLineEdit* page_edit(QWidget* parent, const char* id, int max_length, int x, int y, int w, int h);
QCheckBox* page_check(QWidget* parent, const char* id, const char* text, int x, int y, int w,
                      int h);
// place() under the name the pages use.
void page_place(QWidget* widget, int x, int y, int w, int h);
// The up-down control of a setting, with the identifier and the range of
// its row in the settings table.
up_down_control* page_up_down(QWidget* parent, QLineEdit* buddy, const char* name, int x, int y,
                              int w, int h);
QGroupBox* page_group(QWidget* parent, const char* title, int x, int y, int w, int h);
QPushButton* page_button(QWidget* parent, const char* id, const char* text, int x, int y, int w,
                         int h);
