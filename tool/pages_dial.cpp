// The Dial page: the dial-up connection used on demand, when to hang up, and
// its credentials.
#include "tool/pages.h"

#include "tool/sheet_dialup.h"
#include "tool/sheet_fields.h"
#include "tool/sheet_up_down.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

namespace {

// Always the first item, so index 0 of the combo box means no connection.
const char no_connection[] = "(none)";

class dial_page : public sheet_page {
public:
    // dialup_ is kept as given and read by fill_entries on the first activation.
    explicit dial_page(const dialup_entries* dialup)
        : sheet_page("143", "Dial", "dial"), dialup_(dialup)
    {
        page_group(this, " Dial-Up ", 7, 7, 276, 32);
        entry_ = new QComboBox(this);
        entry_->setObjectName("1056");
        page_place(entry_, 90, 18, 120, 13);
        page_label(this, "Connection &Name : ", 14, 20, 75, 10, entry_);

        page_group(this, " Hang-Up ", 7, 44, 276, 44);
        minutes_ = page_edit(this, "1058", 0, 50, 56, 40, 13);
        page_label(this, "&After : ", 14, 58, 35, 10, minutes_);
        minutes_steps_ = page_up_down(this, minutes_, "hang_up_minutes", 90, 56, 10, 13);
        page_label(this, "min.", 104, 58, 30, 10);
        autodial_ = page_check(this, "1057", "&Establish Connection Automatically", 14, 73, 200,
                               12);

        page_group(this, " Authentication ", 7, 93, 276, 45);
        // Username and password are each limited to 19 characters.
        user_ = page_edit(this, "1028", 19, 75, 104, 90, 13);
        page_label(this, "&Username : ", 14, 106, 60, 10, user_);
        password_ = page_edit(this, "1029", 19, 75, 121, 90, 13);
        password_->setEchoMode(QLineEdit::Password);
        page_label(this, "&Password : ", 14, 123, 60, 10, password_);

        // Clearing and filling the combo box changes its index; filling_ ignores those changes so
        // apply_selection_rule never reads a half-filled list.
        QObject::connect(entry_, &QComboBox::currentIndexChanged, this, [this] {
            if (!filling_)
                apply_selection_rule();
        });
    }

    void activate() override
    {
        // The list is built only on the first activation; later ones keep the user's choice in the
        // combo box.
        if (!opened)
            fill_entries();
        minutes_->setText(QString::number(values.hang_up_minutes));
        autodial_->setChecked(values.autodial_enabled != 0);
        password_->setText(text_of(values.dial_password));
        user_->setText(text_of(values.dial_user));
        // Comes last, after the controls are set, because apply_selection_rule reads them back
        // into values.
        apply_selection_rule();
    }

    bool read_back() override
    {
        QString entry = entry_->currentText();
        // The combo box's text is checked against the dial_entry rule like a typed field; on
        // failure nothing below is read.
        if (!check_setting_text(entry_, "dial_entry", entry))
            return false;
        store_text(values.dial_entry, entry);
        // Each failure returns at once, so the fields after the failing one keep their earlier
        // values.
        if (!read_setting_number(minutes_, "hang_up_minutes", &values.hang_up_minutes))
            return false;
        values.autodial_enabled = autodial_->isChecked();
        QString text;
        if (!read_setting_text(password_, "dial_password", &text))
            return false;
        store_text(values.dial_password, text);
        if (!read_setting_text(user_, "dial_user", &text))
            return false;
        store_text(values.dial_user, text);
        return true;
    }

    void copy_back(config_record& config) override
    {
        // Leading white space is dropped from each text on its way into the configuration.
        store_text(config.dial_entry, without_leading_space(text_of(values.dial_entry)));
        config.hang_up_minutes = values.hang_up_minutes;
        config.autodial_enabled = values.autodial_enabled;
        store_text(config.dial_password, without_leading_space(text_of(values.dial_password)));
        store_text(config.dial_user, without_leading_space(text_of(values.dial_user)));
    }

private:
    void fill_entries()
    {
        filling_ = true;
        entry_->clear();
        entry_->addItem(no_connection);
        entry_->addItems(dialup_entry_names(dialup_));
        // The first entry after "(none)" whose name begins with the stored
        // one, without regard to case; else "(none)".
        int chosen = 0;
        QString stored = text_of(values.dial_entry);
        if (!stored.isEmpty()) {
            // The chosen == 0 test ends the loop at the first match. Example: stored "work" with
            // items "(none)", "Office", "Work Line" picks index 2.
            for (int i = 1; i < entry_->count() && chosen == 0; ++i)
                if (entry_->itemText(i).startsWith(stored, Qt::CaseInsensitive))
                    chosen = i;
        }
        entry_->setCurrentIndex(chosen);
        filling_ = false;
    }

    // Without a connection nothing else on the page means anything.
    void apply_selection_rule()
    {
        // The result is not checked, so the enabling follows the selection even when a field
        // fails.
        read_back();
        // Index 0 is "(none)"; any other entry enables the rest of the page.
        bool on = entry_->currentIndex() > 0;
        autodial_->setEnabled(on);
        minutes_->setEnabled(on);
        minutes_steps_->setEnabled(on);
        password_->setEnabled(on);
        user_->setEnabled(on);
    }

    const dialup_entries* dialup_;
    QComboBox* entry_;
    QLineEdit* minutes_;
    up_down_control* minutes_steps_;
    QCheckBox* autodial_;
    QLineEdit* password_;
    QLineEdit* user_;
    bool filling_ = false;
};

}  // namespace

sheet_page* make_dial_page(const dialup_entries* dialup)
{
    return new dial_page(dialup);
}
