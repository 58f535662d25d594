// The Access page: the URL list that allows or denies requests. The records
// are edited in place; their number is the page's value until OK.
#include "tool/pages.h"

#include "tool/list_editor.h"
#include "tool/sheet_fields.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

namespace {

class access_page : public sheet_page {
public:
    // Builds the controls, then wires the shared list editor to the access rule table through the
    // callbacks below.
    access_page() : sheet_page("138", "Access", "access")
    {
        page_group(this, "", 7, 7, 276, 131);
        // The check box sits at y 6, on the top edge of the untitled group at y 7, so it takes the
        // place of the group's title.
        apply_ = page_check(this, "1052", "A&pply Restriction Rules", 14, 6, 100, 11);

        list_ = new QListWidget(this);
        list_->setObjectName("1048");
        page_place(list_, 14, 32, 190, 80);
        page_label(this, "&URL List :", 14, 21, 60, 10, list_);
        pattern_ = page_edit(this, "1049", 79, 14, 117, 190, 13);

        page_label(this, "Access :", 212, 21, 60, 10);
        allowed_ = new QRadioButton("Allo&wed", this);
        allowed_->setObjectName("1050");
        page_place(allowed_, 212, 33, 64, 11);
        denied_ = new QRadioButton("De&nied", this);
        denied_->setObjectName("1051");
        page_place(denied_, 212, 46, 64, 11);
        auto* mode = new QButtonGroup(this);
        mode->addButton(allowed_, 0);
        mode->addButton(denied_, 1);

        editor_.list = list_;
        editor_.add = page_button(this, "1034", "&Add", 212, 64, 64, 14);
        editor_.replace = page_button(this, "1035", "&Replace", 212, 81, 64, 14);
        editor_.remove = page_button(this, "1036", "&Delete", 212, 98, 64, 14);
        editor_.clear = page_button(this, "1037", "&Clear", 212, 115, 64, 14);
        // The editor works on raw bytes: records is the start of the table and record_size the
        // stride, so record i is at records + i * sizeof(access_rule).
        editor_.records = reinterpret_cast<char*>(access_rules());
        editor_.record_size = sizeof(access_rule);
        editor_.max_records = max_list_records;
        // The stored count is clamped before the editor gets a pointer to it, so a count above
        // max_list_records never makes the editor walk past the end of the table.
        values.access_rule_count = std::min<uint32_t>(values.access_rule_count, max_list_records);
        editor_.count = &values.access_rule_count;
        editor_.clear_question = list_rules(settings_list::access).clear_question;
        editor_.read_fields = [this] { return read_back(); };
        // Trims leading white space in the field itself and keeps the result for store_fields,
        // which writes whatever this last left; a blank pattern such as "   " becomes "" and is
        // refused.
        editor_.fields_complete = [this] {
            pattern_text_ = without_leading_space(pattern_->text());
            pattern_->setText(pattern_text_);
            return !pattern_text_.isEmpty();
        };
        editor_.store_fields = [this](char* record) {
            store_text(reinterpret_cast<access_rule*>(record)->url_pattern, pattern_text_);
        };
        editor_.show_record = [this](const char* record) {
            pattern_->setText(text_of(reinterpret_cast<const access_rule*>(record)->url_pattern));
        };
        editor_.line_of = [](const char* record) {
            return text_of(reinterpret_cast<const access_rule*>(record)->url_pattern);
        };
        // An empty list allows nothing, so it can only mean a deny list.
        editor_.emptied = [this] {
            values.access_deny = 1;
            denied_->setChecked(true);
        };
        list_editor_connect(&editor_);
        // The enabling changes only after read_back succeeds; when a field fails its check, the
        // controls stay as they were.
        QObject::connect(apply_, &QCheckBox::clicked, this, [this] {
            if (read_back())
                update_enabling();
        });
    }

    void activate() override
    {
        // Runs on each activation, but the list is filled only the first time, because after that
        // the list widget already shows the records as edited.
        apply_->setChecked(values.access_enabled != 0);
        if (!opened) {
            list_editor_fill(&editor_);
            // A list that is empty on first opening forces "Denied", as the emptied callback does.
            if (values.access_rule_count == 0)
                values.access_deny = 1;
        }
        (values.access_deny != 0 ? denied_ : allowed_)->setChecked(true);
        update_enabling();
    }

    bool read_back() override
    {
        // The two flags are stored before the pattern is checked, so they are kept even when the
        // check fails.
        values.access_enabled = apply_->isChecked();
        values.access_deny = denied_->isChecked() ? 1 : 0;
        QString pattern;
        // The text read here is thrown away; only the check's answer against the url_pattern rule
        // counts.
        return read_list_text(pattern_, settings_list::access, "url_pattern", &pattern);
    }

    void copy_back(config_record& config) override
    {
        // The rules themselves are already in the table, so only the flags and the count go into
        // the configuration.
        config.access_enabled = values.access_enabled;
        config.access_deny = values.access_deny;
        config.access_rule_count = values.access_rule_count;
    }

private:
    void update_enabling()
    {
        bool on = apply_->isChecked();
        list_->setEnabled(on);
        pattern_->setEnabled(on);
        allowed_->setEnabled(on);
        denied_->setEnabled(on);
        // With restrictions on, the list editor decides which buttons apply; with them off, all
        // four are disabled whatever the selection.
        if (on) {
            list_editor_update_buttons(&editor_);
        } else {
            editor_.add->setEnabled(false);
            editor_.replace->setEnabled(false);
            editor_.remove->setEnabled(false);
            editor_.clear->setEnabled(false);
        }
    }

    list_editor editor_;
    QCheckBox* apply_;
    QListWidget* list_;
    QLineEdit* pattern_;
    QRadioButton* allowed_;
    QRadioButton* denied_;
    QString pattern_text_;
};

}  // namespace

sheet_page* make_access_page()
{
    return new access_page;
}
