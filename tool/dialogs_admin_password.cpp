// The administration password dialog: the user name and password that
// protect the administration pages.
#include "tool/dialogs.h"

#include "tool/help_window.h"
#include "tool/pages.h"
#include "tool/sheet_fields.h"
#include "tool/sheet_messages.h"
#include "dialog_units/dialog_units.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Edits admin_user and admin_password of the configuration in memory. The fields are filled from
// it on construction and written back only by OK, and only once the two password fields agree.
class admin_password_dialog : public QDialog {
public:
    explicit admin_password_dialog(QWidget* parent) : QDialog(parent)
    {
        setObjectName("144");
        setWindowTitle("Brimlode Configuration - Admin");
        setFixedSize(dialog_size(this, 230, 120));

        page_group(this, " Cache Admin ", 7, 7, 160, 106);
        auto* text = page_label(this,
                                "If you want to protect cache manager you can specify username "
                                "and password here.",
                                14, 19, 146, 26);
        text->setWordWrap(true);
        user_ = page_edit(this, "1028", 19, 85, 50, 75, 13);
        page_label(this, "&Username :", 14, 52, 70, 10, user_);
        password_ = page_edit(this, "1029", 19, 85, 70, 75, 13);
        // Hides the typed characters, as does the verify field below.
        password_->setEchoMode(QLineEdit::Password);
        page_label(this, "&Password :", 14, 72, 70, 10, password_);
        verify_ = page_edit(this, "1030", 19, 85, 90, 75, 13);
        verify_->setEchoMode(QLineEdit::Password);
        page_label(this, "&Verify Password :", 14, 92, 70, 10, verify_);

        QPushButton* ok = page_button(this, "1", "OK", 173, 7, 50, 14);
        ok->setDefault(true);
        QPushButton* cancel = page_button(this, "2", "Cancel", 173, 25, 50, 14);
        QPushButton* help = page_button(this, "9", "&Help", 173, 43, 50, 14);
        QObject::connect(ok, &QPushButton::clicked, this, [this] { confirm(); });
        QObject::connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
        QObject::connect(help, &QPushButton::clicked, this,
                         [this] { open_help(this, "admin-password"); });

        const config_record& config = get_config();
        user_->setText(text_of(config.admin_user));
        password_->setText(text_of(config.admin_password));
        // Filling the verify field with the stored password lets OK pass the comparison when the
        // user changes nothing.
        verify_->setText(text_of(config.admin_password));
    }

private:
    // Verify is checked under the same "admin_password" setting rules as the password. The &&
    // stops at the first field that fails, so at most one message is shown.
    bool read_fields(QString* user, QString* password, QString* verify)
    {
        return read_setting_text(user_, "admin_user", user) &&
               read_setting_text(password_, "admin_password", password) &&
               read_setting_text(verify_, "admin_password", verify);
    }

    void confirm()
    {
        QString user, password, verify;
        if (!read_fields(&user, &password, &verify))
            return;
        // Leading white space is removed and written back to the fields before comparing, so "
        // secret" and "secret" match.
        user_->setText(without_leading_space(user));
        password_->setText(without_leading_space(password));
        verify_->setText(without_leading_space(verify));
        if (password_->text() != verify_->text()) {
            show_message(this, message_kind::information, sheet_caption,
                         "Password verification failed!");
            // The dialog stays open with the fields as they are, so the user can retype.
            return;
        }
        // Read again so the texts stored are the trimmed ones, and so those texts pass validation
        // too.
        if (!read_fields(&user, &password, &verify))
            return;
        config_record& config = get_config();
        store_text(config.admin_user, user);
        store_text(config.admin_password, password);
        // Called only after both settings are stored, so Accepted means the configuration holds
        // the new values.
        accept();
    }

    QLineEdit* user_;
    QLineEdit* password_;
    QLineEdit* verify_;
};

}  // namespace

QDialog* make_admin_password_dialog(QWidget* parent)
{
    return new admin_password_dialog(parent);
}
