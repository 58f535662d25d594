/*
 * Implements the list editor over a list_editor struct. Record i is the raw bytes at records + i *
 * record_size, the count sits behind the count pointer, and the user's callbacks read, check,
 * store, show and describe a record. Every handler changes the storage and the list box together,
 * so line i always shows record i. Selection changes made by the code itself are wrapped in quiet,
 * so the currentRowChanged handler does not load a record into the fields over the user's typing.
 * list_editor_connect is meant to be called once, before list_editor_fill.
 */
#include "tool/list_editor.h"

#include "tool/sheet_messages.h"

#include "config/config.h"

#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>

#include <cstring>

namespace {

char* record_at(list_editor* editor, int index)
{
    // Cast to size_t before multiplying, so with record_size 300 and index 19 the offset is 5,700
    // computed in size_t.
    return editor->records + static_cast<size_t>(index) * editor->record_size;
}

void select_quietly(list_editor* editor, int row)
{
    // quiet must cover setCurrentRow, since that is what emits currentRowChanged.
    editor->quiet = true;
    editor->list->setCurrentRow(row);
    if (row < 0)
        editor->list->clearSelection();
    editor->quiet = false;
}

int selected_row(list_editor* editor)
{
    QList<QListWidgetItem*> selected = editor->list->selectedItems();
    // Goes by the selection rather than the current row, because after Clear or Delete there can
    // be a current row with nothing selected.
    return selected.isEmpty() ? -1 : editor->list->row(selected.first());
}

// The storage never holds more than its records, whatever a count says.
int record_count(list_editor* editor)
{
    return static_cast<int>(std::min<uint32_t>(*editor->count, max_list_records));
}

// Draws the part after the line's tab from the tab stop on.
class tab_stop_delegate : public QStyledItemDelegate {
public:
    // pixels is where the second column starts, measured from the left edge of the line.
    tab_stop_delegate(QObject* parent, int pixels) : QStyledItemDelegate(parent), pixels_(pixels) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        QString text = index.data().toString();
        int tab = static_cast<int>(text.indexOf('\t'));
        if (tab < 0) {
            // A line without a tab is drawn the ordinary way.
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem plain = option;
        initStyleOption(&plain, index);
        // The background, selection and focus are drawn with no text, and the two parts are drawn
        // over them.
        plain.text.clear();
        option.widget->style()->drawControl(QStyle::CE_ItemViewItem, &plain, painter,
                                            option.widget);
        painter->save();
        painter->setPen(option.palette.color(option.state & QStyle::State_Selected
                                                 ? QPalette::HighlightedText
                                                 : QPalette::Text));
        QRect first = option.rect.adjusted(2, 0, 0, 0);
        // The first part starts 2 pixels in and ends 2 pixels before the stop: with pixels 150 it
        // fills x+2 to x+148.
        first.setWidth(pixels_ - 4);
        painter->drawText(first, Qt::AlignVCenter | Qt::AlignLeft, text.left(tab));
        painter->drawText(option.rect.adjusted(pixels_, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                          text.mid(tab + 1));
        painter->restore();
    }

private:
    int pixels_;
};

}  // namespace

void set_tab_stop(QListWidget* list, int pixels)
{
    // The delegate is parented to the list, so it is deleted with it.
    list->setItemDelegate(new tab_stop_delegate(list, pixels));
}

QString cut_with_dots(const QString& text, int n)
{
    return text.size() > n ? text.left(n) + QStringLiteral("...") : text;
}

void list_editor_connect(list_editor* editor)
{
    // Each connection keeps the editor pointer, so the struct must not move or end while its
    // buttons and list exist.
    QObject::connect(editor->add, &QPushButton::clicked, [editor] { list_editor_add(editor); });
    QObject::connect(editor->replace, &QPushButton::clicked,
                     [editor] { list_editor_replace(editor); });
    QObject::connect(editor->remove, &QPushButton::clicked,
                     [editor] { list_editor_delete(editor); });
    QObject::connect(editor->clear, &QPushButton::clicked,
                     [editor] { list_editor_clear(editor); });
    QObject::connect(editor->list, &QListWidget::currentRowChanged, [editor](int row) {
        // Rows past the records the count allows have no record to show, so they are ignored.
        if (!editor->quiet && row >= 0 && row < record_count(editor))
            editor->show_record(record_at(editor, row));
    });
}

void list_editor_fill(list_editor* editor)
{
    // addItem can change the current row, so the fill is quiet; the first record is then shown
    // explicitly.
    editor->quiet = true;
    editor->list->clear();
    int n = record_count(editor);
    for (int i = 0; i < n; ++i)
        editor->list->addItem(editor->line_of(record_at(editor, i)));
    editor->quiet = false;
    if (n > 0) {
        select_quietly(editor, 0);
        editor->show_record(record_at(editor, 0));
    }
    list_editor_update_buttons(editor);
}

void list_editor_update_buttons(list_editor* editor)
{
    int lines = editor->list->count();
    // Goes by lines in the list box, which match the records held, so Add turns off once
    // max_records lines are listed.
    editor->add->setEnabled(lines < editor->max_records);
    editor->replace->setEnabled(lines > 0);
    editor->remove->setEnabled(lines > 0);
    editor->clear->setEnabled(lines > 0);
}

void list_editor_add(list_editor* editor)
{
    // read_fields comes first, so a bad field shows its message even when the list is full.
    if (!editor->read_fields())
        return;
    int n = record_count(editor);
    if (n < editor->max_records) {  // a longer list from elsewhere is kept, not grown
        if (!editor->fields_complete())
            return;
        char* record = record_at(editor, n);
        // Zeroed before storing, so bytes the texts do not fill are zero rather than left over
        // from an earlier record.
        memset(record, 0, editor->record_size);
        editor->store_fields(record);
        editor->list->addItem(editor->line_of(record));
        // With n 3, the new record is index 3, its line is selected and shown, and the count
        // becomes 4.
        select_quietly(editor, n);
        editor->show_record(record);
        *editor->count = static_cast<uint32_t>(n + 1);
    }
    list_editor_update_buttons(editor);
}

void list_editor_replace(list_editor* editor)
{
    int row = selected_row(editor);
    if (row < 0 || row >= record_count(editor))
        return;
    // Nothing changes unless both the validation and the required-field check pass.
    if (!editor->read_fields() || !editor->fields_complete())
        return;
    char* record = record_at(editor, row);
    memset(record, 0, editor->record_size);
    editor->store_fields(record);
    editor->quiet = true;
    // The new line is inserted above the old one, and then the old one, now at row+1, is removed.
    // Both happen under quiet so no record is shown in between.
    editor->list->insertItem(row, editor->line_of(record));
    delete editor->list->takeItem(row + 1);
    editor->quiet = false;
    select_quietly(editor, row);
}

void list_editor_delete(list_editor* editor)
{
    int row = selected_row(editor);
    int n = record_count(editor);
    if (row < 0 || row >= n)
        return;
    // With n 5 and row 1, records 2 to 4 move down to 1 to 3, and record 4, now a duplicate, is
    // zeroed.
    memmove(record_at(editor, row), record_at(editor, row + 1),
            static_cast<size_t>(n - row - 1) * editor->record_size);
    memset(record_at(editor, n - 1), 0, editor->record_size);
    editor->quiet = true;
    delete editor->list->takeItem(row);
    editor->quiet = false;
    *editor->count = static_cast<uint32_t>(n - 1);
    list_editor_update_buttons(editor);
    int lines = editor->list->count();
    // The same row stays selected, or the new last line when the last line was deleted; with no
    // lines, nothing is selected.
    select_quietly(editor, lines == 0 ? -1 : std::min(row, lines - 1));
    if (lines == 0 && editor->emptied)
        editor->emptied();
}

void list_editor_clear(list_editor* editor)
{
    // Any answer other than yes leaves the list and the storage untouched.
    if (show_message(editor->list->window(), message_kind::question_yes_no, sheet_caption,
                     editor->clear_question) != message_answer::yes)
        return;
    editor->quiet = true;
    editor->list->clear();
    editor->quiet = false;
    *editor->count = 0;
    // The whole storage, also beyond a user's own limit (the POP list's 20).
    memset(editor->records, 0, static_cast<size_t>(max_list_records) * editor->record_size);
    // Called before emptied, so the user's callback sees the buttons already disabled.
    list_editor_update_buttons(editor);
    if (editor->emptied)
        editor->emptied();
}
