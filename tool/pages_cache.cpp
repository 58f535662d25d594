// The Cache page: size of the cache, what happens to aborted objects, and the
// largest object kept per protocol.
#include "tool/pages.h"

#include "tool/sheet_fields.h"
#include "tool/sheet_up_down.h"

#include <QCheckBox>
#include <QLineEdit>

namespace {

class cache_page : public sheet_page {
public:
    // Lays out three groups: the cache size with its arrows, the three option boxes, and one size
    // field per protocol.
    cache_page() : sheet_page("139", "Cache", "cache")
    {
        page_group(this, " Cache Size ", 7, 7, 130, 40);
        size_ = page_edit(this, "1008", 0, 55, 21, 40, 13);
        page_label(this, "&Max.Size :", 14, 23, 40, 10, size_);
        // The arrows take their range and identifier from the cache_size_mb row of the settings
        // table.
        page_up_down(this, size_, "cache_size_mb", 95, 21, 10, 13);
        page_label(this, "MB", 110, 23, 20, 10);

        page_group(this, " Options ", 7, 52, 130, 86);
        keep_ = page_check(this, "1004", "&Keep aborted objects", 14, 66, 118, 12);
        enable_ = page_check(this, "1000", "&Enable caching", 14, 86, 118, 12);
        continue_ = page_check(this, "1002", "&Continue loading aborted objects", 14, 106, 118,
                               20);

        page_group(this, " Max. Object Size ", 145, 7, 138, 86);
        ftp_ = size_field("1044", "&FTP :", "max_ftp_object_kb", 21);
        gopher_ = size_field("1046", "&Gopher :", "max_gopher_object_kb", 42);
        http_ = size_field("1045", "&HTTP :", "max_http_object_kb", 63);

        // Only Enable and Continue change what else is enabled, so Keep gets no handler.
        QObject::connect(enable_, &QCheckBox::clicked, this, [this] { options_clicked(); });
        QObject::connect(continue_, &QCheckBox::clicked, this, [this] { options_clicked(); });
    }

    void activate() override
    {
        size_->setText(QString::number(values.cache_size_mb));
        keep_->setChecked(values.keep_aborted != 0);
        enable_->setChecked(values.cache_enabled != 0);
        continue_->setChecked(values.continue_aborted != 0);
        ftp_->setText(QString::number(values.max_ftp_object_kb));
        gopher_->setText(QString::number(values.max_gopher_object_kb));
        http_->setText(QString::number(values.max_http_object_kb));
        update_enabling();
    }

    bool read_back() override
    {
        config_record& v = values;
        // The cache size is checked first; when it fails, the three boxes are not read and keep
        // their earlier values.
        if (!read_setting_number(size_, "cache_size_mb", &v.cache_size_mb))
            return false;
        v.keep_aborted = keep_->isChecked();
        v.cache_enabled = enable_->isChecked();
        v.continue_aborted = continue_->isChecked();
        // The && chain stops at the first failing field: a bad FTP size leaves the Gopher and HTTP
        // values as they were.
        return read_setting_number(ftp_, "max_ftp_object_kb", &v.max_ftp_object_kb) &&
               read_setting_number(gopher_, "max_gopher_object_kb", &v.max_gopher_object_kb) &&
               read_setting_number(http_, "max_http_object_kb", &v.max_http_object_kb);
    }

    void copy_back(config_record& config) override
    {
        config.cache_size_mb = values.cache_size_mb;
        config.keep_aborted = values.keep_aborted;
        config.cache_enabled = values.cache_enabled;
        config.continue_aborted = values.continue_aborted;
        config.max_ftp_object_kb = values.max_ftp_object_kb;
        config.max_gopher_object_kb = values.max_gopher_object_kb;
        config.max_http_object_kb = values.max_http_object_kb;
    }

private:
    // Builds one row at height y: label at x 152, edit at 195, arrows at 235 and "kB" at 250; the
    // label sits 2 units lower so its text lines up with the edit's.
    QLineEdit* size_field(const char* id, const char* label, const char* name, int y)
    {
        QLineEdit* edit = page_edit(this, id, 0, 195, y, 40, 13);
        page_label(this, label, 152, y + 2, 40, 10, edit);
        // Typed, a size may reach 10240; the arrows stop at 5120.
        page_up_down(this, edit, name, 235, y, 10, 13);
        page_label(this, "kB", 250, y + 2, 20, 10);
        return edit;
    }

    void options_clicked()
    {
        // The enabling changes only after the fields pass their checks.
        if (read_back())
            update_enabling();
    }

    // A disabled box keeps its value and is saved with it.
    void update_enabling()
    {
        // Example: with Enable on and Continue on, Continue is enabled and Keep is disabled; with
        // Enable off, both are disabled.
        continue_->setEnabled(enable_->isChecked());
        keep_->setEnabled(enable_->isChecked() && !continue_->isChecked());
    }

    QLineEdit* size_;
    QCheckBox* keep_;
    QCheckBox* enable_;
    QCheckBox* continue_;
    QLineEdit* ftp_;
    QLineEdit* gopher_;
    QLineEdit* http_;
};

}  // namespace

sheet_page* make_cache_page()
{
    return new cache_page;
}
