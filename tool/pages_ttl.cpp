// The Time-To-Live page: days an object stays fresh, by protocol; the URL
// rules are the dialog behind "&Detailed..".
#include "tool/pages.h"

#include "tool/dialogs.h"
#include "tool/sheet_fields.h"
#include "tool/sheet_up_down.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

class ttl_page : public sheet_page {
public:
    // Builds one days field per protocol and the button for the per-URL rules.
    ttl_page() : sheet_page("140", "Time-To-Live", "time-to-live")
    {
        page_group(this, " Settings ", 7, 7, 180, 80);
        // The rows are 21 units apart: y 21, 42 and 63 inside the Settings group.
        ftp_ = days_field("1014", "&FTP TTL :", "ttl_ftp_days", 21);
        gopher_ = days_field("1010", "&Gopher TTL :", "ttl_gopher_days", 42);
        http_ = days_field("1012", "&HTTP TTL :", "ttl_http_days", 63);

        page_group(this, " URLs' TTL Settings ", 7, 95, 276, 40);
        page_label(this, "For more detailed specification use this :", 14, 112, 170, 10);
        QPushButton* detailed = page_button(this, "1022", "&Detailed..", 210, 109, 60, 14);
        // The detailed rules are a separate dialog, given the sheet's window as parent; nothing of
        // them passes through this page's values.
        QObject::connect(detailed, &QPushButton::clicked, this,
                         [this] { run_dialog(make_url_ttl_dialog(window())); });
    }

    // Only the three numbers are shown; this page has no enabling to update.
    void activate() override
    {
        ftp_->setText(QString::number(values.ttl_ftp_days));
        gopher_->setText(QString::number(values.ttl_gopher_days));
        http_->setText(QString::number(values.ttl_http_days));
    }

    bool read_back() override
    {
        // The && chain stops at the first failing field, leaving the later days as they were.
        return read_setting_number(ftp_, "ttl_ftp_days", &values.ttl_ftp_days) &&
               read_setting_number(gopher_, "ttl_gopher_days", &values.ttl_gopher_days) &&
               read_setting_number(http_, "ttl_http_days", &values.ttl_http_days);
    }

    void copy_back(config_record& config) override
    {
        config.ttl_ftp_days = values.ttl_ftp_days;
        config.ttl_gopher_days = values.ttl_gopher_days;
        config.ttl_http_days = values.ttl_http_days;
    }

private:
    // Builds one row at height y: label at x 14, edit at 75, arrows at 115 and "Days" at 130; the
    // label sits 2 units lower to line up with the edit.
    QLineEdit* days_field(const char* id, const char* label, const char* name, int y)
    {
        QLineEdit* edit = page_edit(this, id, 0, 75, y, 40, 13);
        page_label(this, label, 14, y + 2, 60, 10, edit);
        // The arrows' range comes from the named setting's row in the settings table.
        page_up_down(this, edit, name, 115, y, 10, 13);
        page_label(this, "Days", 130, y + 2, 30, 10);
        return edit;
    }

    QLineEdit* ftp_;
    QLineEdit* gopher_;
    QLineEdit* http_;
};

}  // namespace

sheet_page* make_ttl_page()
{
    return new ttl_page;
}
