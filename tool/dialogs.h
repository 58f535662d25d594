// The three dialogs that open from the pages. They work on the configuration
// in memory; what they change reaches the file only when the sheet's OK
// saves it.
#pragma once

class QDialog;
class QWidget;

// Template 144, from the General page's "&Password...".
QDialog* make_admin_password_dialog(QWidget* parent);
// Template 145, from the Network page's "Mail &Detailed...".
QDialog* make_pop_users_dialog(QWidget* parent);
// Template 146, from the Time-To-Live page's "&Detailed..".
QDialog* make_url_ttl_dialog(QWidget* parent);

// Opens one of them modally and deletes it afterwards.
void run_dialog(QDialog* dialog);
