// The General page: the access log, the secure interfaces, the way to the
// administration password, and what the machine is.
#include "tool/pages.h"

#include "tool/dialogs.h"
#include "tool/sheet_fields.h"
#include "tool/system_info.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

class general_page : public sheet_page {
public:
    // Builds four groups: the log switch, the secure interface field, the admin password button,
    // and the system information labels.
    general_page() : sheet_page("142", "General", "general")
    {
        page_group(this, " Logs ", 7, 7, 90, 28);
        log_access_ = page_check(this, "1047", "Log &Access", 14, 18, 76, 12);

        page_group(this, " Security ", 7, 40, 180, 30);
        // The secure interface text is limited to 255 characters.
        secure_ = page_edit(this, "1060", 255, 80, 51, 100, 13);
        page_label(this, "Secure &Interface :", 14, 53, 64, 10, secure_);

        page_group(this, " Admin ", 195, 7, 88, 63);
        QPushButton* password = page_button(this, "1027", "&Password...", 207, 30, 64, 14);
        // The dialog is given the sheet's window, not the page, as its parent.
        QObject::connect(password, &QPushButton::clicked, this,
                         [this] { run_dialog(make_admin_password_dialog(window())); });

        page_group(this, " System Info ", 7, 75, 276, 65);
        page_label(this, "Version :", 14, 86, 50, 9);
        // Each info label shows "..." until show_system_info fills it.
        version_ = info(this, "1001", 66, 86, 120);
        page_label(this, "Architecture :", 14, 96, 50, 9);
        // Processors and architecture share one row: the processor label is 22 units wide at x 66
        // and the architecture label starts right after, at x 88.
        processors_ = info(this, "1005", 66, 96, 22);
        architecture_ = info(this, "1003", 88, 96, 98);
        page_label(this, "Memory Status :", 190, 86, 55, 9);
        load_ = info(this, "1007", 245, 86, 35);
        // The memory figures form a table: a header row at y 108, then totals at y 118 and
        // available amounts at y 128, with one column each for physical memory, paging file and
        // virtual memory.
        page_label(this, "Size Of", 14, 108, 50, 9);
        page_label(this, "Physical Mem.", 66, 108, 70, 9);
        page_label(this, "Paging File", 136, 108, 70, 9);
        page_label(this, "Virtual Mem.", 206, 108, 70, 9);
        page_label(this, "Total :", 14, 118, 50, 9);
        page_label(this, "Avail. :", 14, 128, 50, 9);
        memory_total_ = info(this, "1009", 66, 118, 70);
        memory_available_ = info(this, "1015", 66, 128, 70);
        paging_total_ = info(this, "1011", 136, 118, 70);
        paging_available_ = info(this, "1017", 136, 128, 70);
        virtual_total_ = info(this, "1013", 206, 118, 70);
        virtual_available_ = info(this, "1019", 206, 128, 70);
    }

    void activate() override
    {
        log_access_->setChecked(values.log_access != 0);
        secure_->setText(text_of(values.secure_interfaces));
        // The system facts are read only on the first activation; later activations keep the texts
        // already shown.
        if (!opened)
            show_system_info();
    }

    bool read_back() override
    {
        // The log switch is stored before the text is checked, so it is kept even when the check
        // fails.
        values.log_access = log_access_->isChecked();
        QString secure;
        if (!read_setting_text(secure_, "secure_interfaces", &secure))
            return false;
        store_text(values.secure_interfaces, secure);
        return true;
    }

    void copy_back(config_record& config) override
    {
        config.log_access = values.log_access;
        // Leading white space is dropped on the way into the configuration.
        store_text(config.secure_interfaces,
                   without_leading_space(text_of(values.secure_interfaces)));
    }

private:
    // Static, so it takes the parent explicitly; the label is 9 units high and its object name is
    // set after creation because page_label takes none.
    static QLabel* info(QWidget* parent, const char* id, int x, int y, int w)
    {
        QLabel* label = page_label(parent, "...", x, y, w, 9);
        label->setObjectName(id);
        return label;
    }

    void show_system_info()
    {
        // The facts are read and formatted to std::string in one step, then each text is converted
        // for its label.
        system_texts texts = format_system_facts(read_system_facts());
        version_->setText(QString::fromStdString(texts.version));
        processors_->setText(QString::fromStdString(texts.processors));
        architecture_->setText(QString::fromStdString(texts.architecture));
        load_->setText(QString::fromStdString(texts.memory_load));
        memory_total_->setText(QString::fromStdString(texts.memory_total));
        memory_available_->setText(QString::fromStdString(texts.memory_available));
        paging_total_->setText(QString::fromStdString(texts.paging_total));
        paging_available_->setText(QString::fromStdString(texts.paging_available));
        virtual_total_->setText(QString::fromStdString(texts.virtual_total));
        virtual_available_->setText(QString::fromStdString(texts.virtual_available));
    }

    QCheckBox* log_access_;
    QLineEdit* secure_;
    QLabel* version_;
    QLabel* processors_;
    QLabel* architecture_;
    QLabel* load_;
    QLabel* memory_total_;
    QLabel* memory_available_;
    QLabel* paging_total_;
    QLabel* paging_available_;
    QLabel* virtual_total_;
    QLabel* virtual_available_;
};

}  // namespace

sheet_page* make_general_page()
{
    return new general_page;
}
