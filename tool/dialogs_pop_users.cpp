// The POP user mapping dialog: which POP3 server serves which mail user, the
// list editor over the pop_mapping list.
#include "tool/dialogs.h"

#include "tool/help_window.h"
#include "tool/list_editor.h"
#include "tool/pages.h"
#include "tool/sheet_fields.h"
#include "dialog_units/dialog_units.h"

#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace {

// In dialog units; it is turned into pixels against this dialog's base units before the tab stop
// is set.
constexpr int tab_stop_units = 100;

// Edits the pop_mapping records in place in the storage from pop_mappings(). The list editor works
// on count_, which reaches the configuration only when the dialog closes.
class pop_users_dialog : public QDialog {
public:
    explicit pop_users_dialog(QWidget* parent) : QDialog(parent)
    {
        setObjectName("145");
        setWindowTitle("Brimlode Configuration - Mail");
        setFixedSize(dialog_size(this, 280, 150));

        auto* list = new QListWidget(this);
        list->setObjectName("1039");
        place(list, 7, 7, 206, 90);
        // The width of a rectangle 100 units wide, in pixels, is where the server column starts.
        set_tab_stop(list, dialog_rect(base_units_of(this), 0, 0, tab_stop_units, 0).width());

        server_ = page_edit(this, "1031", 63, 80, 105, 133, 13);
        page_label(this, "Mail POP &Server :", 7, 107, 70, 10, server_);
        user_ = page_edit(this, "1038", 19, 80, 124, 80, 13);
        page_label(this, "&User :", 7, 126, 70, 10, user_);

        config_record& config = get_config();
        editor_.list = list;
        editor_.add = page_button(this, "1034", "&Add", 221, 7, 52, 14);
        editor_.replace = page_button(this, "1035", "&Replace", 221, 25, 52, 14);
        editor_.remove = page_button(this, "1036", "&Delete", 221, 43, 52, 14);
        editor_.clear = page_button(this, "1037", "&Clear", 221, 61, 52, 14);
        // The editor sees the records as raw bytes, stepped by sizeof(pop_mapping), so each
        // callback below casts back to pop_mapping.
        editor_.records = reinterpret_cast<char*>(pop_mappings());
        editor_.record_size = sizeof(pop_mapping);
        // Add stops at the POP list's own limit from its rules, while Clear still zeroes the whole
        // storage.
        editor_.max_records = list_rules(settings_list::pop).max_records;
        editor_.count = &count_;
        // A file written elsewhere may hold more than 20: they are all
        // listed and kept, only no more are added.
        count_ = std::min<uint32_t>(config.pop_mapping_count, max_list_records);
        editor_.clear_question = list_rules(settings_list::pop).clear_question;
        // The server is read and validated first; if it fails, the user field is not read.
        editor_.read_fields = [this] {
            return read_list_text(server_, settings_list::pop, "pop_server", &server_text_) &&
                   read_list_text(user_, settings_list::pop, "pop_user", &user_text_);
        };
        // Both texts are required once their leading white space is removed.
        editor_.fields_complete = [this] {
            server_text_ = without_leading_space(server_text_);
            user_text_ = without_leading_space(user_text_);
            server_->setText(server_text_);
            user_->setText(user_text_);
            return !server_text_.isEmpty() && !user_text_.isEmpty();
        };
        // The editor has zeroed the record before this, so the bytes after each stored text are
        // zero.
        editor_.store_fields = [this](char* record) {
            auto* mapping = reinterpret_cast<pop_mapping*>(record);
            store_text(mapping->pop_user, user_text_);
            store_text(mapping->pop_server, server_text_);
        };
        editor_.show_record = [this](const char* record) {
            auto* mapping = reinterpret_cast<const pop_mapping*>(record);
            server_->setText(text_of(mapping->pop_server));
            user_->setText(text_of(mapping->pop_user));
        };
        editor_.line_of = [](const char* record) {
            auto* mapping = reinterpret_cast<const pop_mapping*>(record);
            // A user longer than 10 characters is cut to 10 with "...", so "postmaster01" shows as
            // "postmaster..." before the tab and the server.
            return cut_with_dots(text_of(mapping->pop_user), 10) + '\t' +
                   text_of(mapping->pop_server);
        };
        list_editor_connect(&editor_);

        QPushButton* close = page_button(this, "1", "Close", 221, 111, 52, 14);
        QPushButton* help = page_button(this, "9", "&Help", 221, 129, 52, 14);
        QObject::connect(close, &QPushButton::clicked, this, [this] { close_dialog(); });
        QObject::connect(help, &QPushButton::clicked, this,
                         [this] { open_help(this, "pop-users"); });

        // Filled after the buttons are connected, so the first record appears in the fields and
        // the buttons start in the right state.
        list_editor_fill(&editor_);
    }

    // Escape closes as Close does (the records were changed in place).
    void reject() override { close_dialog(); }

private:
    void close_dialog()
    {
        // The count is written before the field check, so it reaches the configuration even when a
        // bad field keeps the dialog open.
        get_config().pop_mapping_count = count_;
        // A field that fails validation shows its message and keeps the dialog open; when it
        // passes, the dialog closes as Accepted.
        if (editor_.read_fields())
            done(QDialog::Accepted);
    }

    list_editor editor_;
    uint32_t count_ = 0;
    QLineEdit* server_;
    QLineEdit* user_;
    QString server_text_;
    QString user_text_;
};

}  // namespace

QDialog* make_pop_users_dialog(QWidget* parent)
{
    return new pop_users_dialog(parent);
}
