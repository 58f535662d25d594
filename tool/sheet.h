// The property sheet "Brimlode Configuration": six pages in tab order, OK,
// Cancel, Apply (never enabled) and Help. Leaving a page reads it back; a
// page that refuses keeps the user on it.
#pragma once

#include <QDialog>

#include <functional>
#include <vector>

class QTabWidget;
class sheet_page;
struct dialup_entries;

class configuration_sheet : public QDialog {
public:
    configuration_sheet(const dialup_entries* dialup);

    // OK: reads the current page back; false (and the sheet stays) when it
    // refuses. Then every page's values go into the configuration.
    bool confirm();

    // Writes the file after OK's copy back; on failure the sheet says so and
    // stays, so that no edit is lost.
    std::function<bool()> save;

    QTabWidget* tabs;
    std::vector<sheet_page*> pages;

private:
    void page_changed(int index);
    int current_ = -1;
    bool reverting_ = false;
};
