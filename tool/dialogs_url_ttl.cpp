// The URL time-to-live dialog: the list editor over the ttl_rule list.
#include "tool/dialogs.h"

#include "tool/help_window.h"
#include "tool/list_editor.h"
#include "tool/pages.h"
#include "tool/sheet_fields.h"
#include "dialog_units/dialog_units.h"
#include "tool/sheet_up_down.h"

#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace {

// In dialog units, wider than the POP dialog's 100, to leave room for 20 characters plus "..." of
// pattern.
constexpr int tab_stop_units = 176;

// Edits the ttl_rule records in place in the storage from ttl_rules(). count_ goes back to
// ttl_rule_count only on close, as in the POP dialog.
class url_ttl_dialog : public QDialog {
public:
    explicit url_ttl_dialog(QWidget* parent) : QDialog(parent)
    {
        setObjectName("146");
        setWindowTitle("Brimlode Configuration - TTL");
        setFixedSize(dialog_size(this, 280, 150));

        auto* list = new QListWidget(this);
        list->setObjectName("1023");
        place(list, 7, 7, 206, 90);
        set_tab_stop(list, dialog_rect(base_units_of(this), 0, 0, tab_stop_units, 0).width());

        url_ = page_edit(this, "1024", 79, 60, 105, 153, 13);
        page_label(this, "&URL :", 7, 107, 50, 10, url_);
        days_ = page_edit(this, "1025", 0, 60, 124, 40, 13);
        page_label(this, "&TTL (day) :", 7, 126, 50, 10, days_);
        // The up-down control is bounded by the minimum and maximum from the ttl_days field rule,
        // narrowed to int.
        const list_field_rule& days = list_field_row(settings_list::ttl, "ttl_days");
        auto* steps = new up_down_control(this, days_, static_cast<int>(days.minimum),
                                          static_cast<int>(days.maximum));
        steps->setObjectName("1026");
        // Placed directly to the right of the days field, which ends at 60+40 units.
        place(steps, 100, 124, 10, 13);

        config_record& config = get_config();
        editor_.list = list;
        editor_.add = page_button(this, "1034", "&Add", 221, 7, 52, 14);
        editor_.replace = page_button(this, "1035", "&Replace", 221, 25, 52, 14);
        editor_.remove = page_button(this, "1036", "&Delete", 221, 43, 52, 14);
        editor_.clear = page_button(this, "1037", "&Clear", 221, 61, 52, 14);
        editor_.records = reinterpret_cast<char*>(ttl_rules());
        editor_.record_size = sizeof(ttl_rule);
        // Unlike the POP list, the limit here is the full storage.
        editor_.max_records = max_list_records;
        editor_.count = &count_;
        count_ = std::min<uint32_t>(config.ttl_rule_count, max_list_records);
        editor_.clear_question = list_rules(settings_list::ttl).clear_question;
        // The URL is read as text and the days as a number into days_value_. A failure in either
        // shows a message and stops Add, Replace and Close.
        editor_.read_fields = [this] {
            return read_list_text(url_, settings_list::ttl, "url_pattern", &url_text_) &&
                   read_list_number(days_, settings_list::ttl, "ttl_days", &days_value_);
        };
        // Only the URL is required. The days are already a checked number once read_fields has
        // succeeded.
        editor_.fields_complete = [this] {
            url_text_ = without_leading_space(url_text_);
            url_->setText(url_text_);
            return !url_text_.isEmpty();
        };
        editor_.store_fields = [this](char* record) {
            auto* rule = reinterpret_cast<ttl_rule*>(record);
            store_text(rule->url_pattern, url_text_);
            // Stored as the number read, with no trimming, since it is not text.
            rule->ttl_days = days_value_;
        };
        editor_.show_record = [this](const char* record) {
            auto* rule = reinterpret_cast<const ttl_rule*>(record);
            url_->setText(text_of(rule->url_pattern));
            days_->setText(QString::number(rule->ttl_days));
        };
        editor_.line_of = [](const char* record) {
            auto* rule = reinterpret_cast<const ttl_rule*>(record);
            return cut_with_dots(text_of(rule->url_pattern), 20) + '\t' +
                   QString::number(rule->ttl_days).rightJustified(4);
        };
        list_editor_connect(&editor_);

        QPushButton* close = page_button(this, "1", "Close", 221, 111, 52, 14);
        QPushButton* help = page_button(this, "9", "&Help", 221, 129, 52, 14);
        QObject::connect(close, &QPushButton::clicked, this, [this] { close_dialog(); });
        QObject::connect(help, &QPushButton::clicked, this,
                         [this] { open_help(this, "url-ttl"); });

        // Set before the fill, so with records present the first one's days replace this. With an
        // empty list the number field still holds a valid value.
        days_->setText("0");
        list_editor_fill(&editor_);
    }

    // Escape closes as Close does: the records were changed in place, and a
    // count left behind would make zeroed records rules that match any URL.
    void reject() override { close_dialog(); }

private:
    void close_dialog()
    {
        // Written before the check, as in the POP dialog, so the records changed in place and
        // their count always leave together.
        get_config().ttl_rule_count = count_;
        if (editor_.read_fields())
            done(QDialog::Accepted);
    }

    list_editor editor_;
    uint32_t count_ = 0;
    QLineEdit* url_;
    QLineEdit* days_;
    QString url_text_;
    // Holds the last number read from the days field, which store_fields copies.
    uint32_t days_value_ = 0;
};

}  // namespace

QDialog* make_url_ttl_dialog(QWidget* parent)
{
    return new url_ttl_dialog(parent);
}

// exec blocks until the dialog closes. The result is not used, because every change has already
// been written into the configuration in memory.
void run_dialog(QDialog* dialog)
{
    dialog->exec();
    // Deleting the dialog also ends its list editor, whose callbacks point into it, so nothing may
    // use them afterwards.
    delete dialog;
}
