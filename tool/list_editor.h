// The list editor shared by the Access page, the POP user dialog and the URL
// time-to-live dialog: a list box of records in stored order, the fields of
// the record being edited, and Add, Replace, Delete and Clear.
//
// The records are edited in place in their fixed storage; the count lives
// where its user keeps it (a page value or the configuration itself).
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

class QListWidget;
class QPushButton;
class QWidget;

struct list_editor {
    QListWidget* list = nullptr;
    QPushButton* add = nullptr;     // "&Add", 1034
    QPushButton* replace = nullptr; // "&Replace", 1035
    QPushButton* remove = nullptr;  // "&Delete", 1036
    QPushButton* clear = nullptr;   // "&Clear", 1037

    char* records = nullptr;
    size_t record_size = 0;
    int max_records = 0;
    uint32_t* count = nullptr;
    QString clear_question;

    // Reads and validates the fields; false when a message was shown.
    std::function<bool()> read_fields;
    // Removes leading white space from the fields' texts and shows them
    // again; false when a required text is then empty.
    std::function<bool()> fields_complete;
    std::function<void(char* record)> store_fields;
    std::function<void(const char* record)> show_record;
    std::function<QString(const char* record)> line_of;
    // Called after Delete left the list empty, and after Clear.
    std::function<void()> emptied;

    bool quiet = false;  // selection changes made by the editor itself
};

// Wires the buttons and the selection; call once.
void list_editor_connect(list_editor* editor);
// Fills the list from the records, selects the first line and shows it.
void list_editor_fill(list_editor* editor);
void list_editor_update_buttons(list_editor* editor);

void list_editor_add(list_editor* editor);
void list_editor_replace(list_editor* editor);
void list_editor_delete(list_editor* editor);
void list_editor_clear(list_editor* editor);

// Lines show their tab as a column starting at pixels from the left.
void set_tab_stop(QListWidget* list, int pixels);

// A line's text cut to its first n characters, with "..." when it was longer.
QString cut_with_dots(const QString& text, int n);
