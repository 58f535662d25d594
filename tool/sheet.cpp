/*
 * The configuration sheet builds six pages into a tab widget with OK, Cancel, Apply and Help
 * buttons, and won't show another tab until the open page has been read back and accepted.
 * page_changed checks each tab switch and activates the new page. confirm, run by OK, reads back
 * the open page, has every page copy its values into the shared configuration, then calls save,
 * and restores the configuration if saving fails. Help opens the anchor of the page whose tab is
 * current.
 */
#include "tool/sheet.h"

#include "tool/help_window.h"
#include "tool/pages.h"
#include "tool/sheet_fields.h"
#include "tool/sheet_messages.h"
#include "dialog_units/dialog_units.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

configuration_sheet::configuration_sheet(const dialup_entries* dialup)
{
    setWindowTitle(sheet_caption);
    tabs = new QTabWidget(this);
    tabs->setObjectName("tabs");
    pages = {make_general_page(), make_cache_page(),  make_network_page(),
             make_ttl_page(),     make_access_page(), make_dial_page(dialup)};
    // Each page gets a minimum size before it becomes a tab, so the tab order is the order of
    // pages, and a tab index is also an index into pages.
    for (sheet_page* page : pages) {
        page->setMinimumSize(dialog_size(page, 290, 145));
        tabs->addTab(page, page->caption);
    }

    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("1");
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("2");
    // No page marks itself changed: settings reach the file through OK alone.
    auto* apply = new QPushButton("&Apply", this);
    apply->setObjectName("12321");
    apply->setEnabled(false);
    auto* help = new QPushButton("Help", this);
    help->setObjectName("9");

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton* button : {ok, cancel, apply, help})
        buttons->addWidget(button);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addLayout(buttons);

    QObject::connect(ok, &QPushButton::clicked, this, [this] {
        if (confirm())
            accept();
    });
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    QObject::connect(help, &QPushButton::clicked, this, [this] {
        open_help(this, pages[static_cast<size_t>(tabs->currentIndex())]->help_anchor);
    });
    QObject::connect(tabs, &QTabWidget::currentChanged, this,
                     [this](int index) { page_changed(index); });
    // The connection is made after the tabs are added, so this call activates the first page; with
    // current_ still -1 nothing is read back.
    page_changed(0);
}

void configuration_sheet::page_changed(int index)
{
    // reverting_ swallows the currentChanged that setCurrentIndex below emits, so switching back
    // does not read the page a second time; a negative index means there is no tab.
    if (reverting_ || index < 0)
        return;
    if (current_ >= 0 && current_ != index &&
        !pages[static_cast<size_t>(current_)]->read_back()) {
        reverting_ = true;
        tabs->setCurrentIndex(current_);
        reverting_ = false;
        if (QWidget* field = last_refused_field())
            field->setFocus(Qt::OtherFocusReason);
        return;
    }
    current_ = index;
    sheet_page* page = pages[static_cast<size_t>(index)];
    page->activate();
    page->opened = true;
}

bool configuration_sheet::confirm()
{
    // Only the open page is read here, because the others were read when the user left them.
    if (current_ >= 0 && !pages[static_cast<size_t>(current_)]->read_back())
        return false;
    config_record& config = get_config();
    for (sheet_page* page : pages)
        page->copy_back(config);
    // A save inverts the secret texts in memory; a failed one must not.
    config_record before = config;
    // An empty save function counts as success, so the copy back stands without any file write.
    if (!save || save())
        return true;
    // Restoring the copy keeps the record as the pages put it, so another OK saves the same
    // values.
    config = before;
    show_message(this, message_kind::error, sheet_caption, "Can't write configuration to registry.\n");
    return false;
}
