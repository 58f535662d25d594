/*
 * Shows the installer window and runs an installation from its buttons. build lays out the
 * controls in dialog units and connects Install, Install With Service Support and Exit.
 * run_installation resolves the target directory, disables the controls and hands install's
 * outcome to finish, which reports any failure and closes the dialog. install checks for an old
 * cache, creates the target, copies the distribution files, optionally replaces and registers the
 * service, then offers a program group. All steps share one setup_dialog, whose installed flag
 * becomes the program's exit status.
 */
#include "setup/setup_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <cstdio>
#include <string>

#include "setup/directories.h"
#include "setup/install_files.h"
#include "setup/program_group.h"
#include "setup/service_registration.h"
#include "setup/szdd_expand.h"

namespace {

constexpr const char* dialog_title = "Brimlode Installation Setup";

// running means a step passed and the next may follow; finish shows nothing for running or done.
enum class outcome { running, done, no_directory, copy_failed, no_group, old_cache, aborted };

// The widget pointers are children of dialog, which deletes them. installed turns true once the
// files are copied and any service step has run, so a later program-group failure still ends with
// exit status 0.
struct setup_dialog {
    QDialog* dialog = nullptr;
    QLineEdit* directory = nullptr;
    QLabel* source = nullptr;
    QLabel* destination = nullptr;
    QPushButton* install = nullptr;
    QPushButton* service = nullptr;
    QPushButton* exit = nullptr;
    setup_system system;
    bool installed = false;
};

// Dialog units of the dialog's font: a quarter of the mean character width
// across, an eighth of the character height down.
QRect dialog_units(const QWidget* dialog, int x, int y, int width, int height)
{
    QFontMetrics metrics(dialog->font());
    // The width of the 52 letters over 26, halved with rounding, is the mean letter width: 364 px
    // gives (14 + 1) / 2 = 7. With that and a 16 px line height, x = 4 becomes 7 px and y = 8
    // becomes 16 px. Metrics of zero fall back to 1.
    int average = (metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                       26 + 1) / 2;
    int across = average > 0 ? average : 1;
    int down = metrics.height() > 0 ? metrics.height() : 1;
    return QRect(x * across / 4, y * down / 8, width * across / 4, height * down / 8);
}

void place(QWidget* widget, const QWidget* dialog, int x, int y, int width, int height)
{
    QRect rect = dialog_units(dialog, x, y, width, height);
    // Coordinates are given relative to the dialog, so a widget inside the group box is shifted
    // back by the box's position. This holds only while that parent sits directly in the dialog.
    if (widget->parentWidget() != dialog)
        rect.translate(-widget->parentWidget()->pos());
    widget->setGeometry(rect);
}

QMessageBox::StandardButton show_message(setup_dialog& setup, const char* caption, const std::string& text,
                                          QMessageBox::Icon icon,
                                          QMessageBox::StandardButtons buttons = QMessageBox::Ok)
{
    // Modal over the dialog; returns the button that closed the box.
    QMessageBox box(icon, QString::fromUtf8(caption), QString::fromStdString(text), buttons, setup.dialog);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

std::string with_code(const char* format, int code)
{
    char text[256];
    // The code is printed unsigned in hex: with %#06x, 13 gives 0x000d. Text beyond 255 characters
    // is cut off.
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(code));
    return text;
}

void let_the_window_show_it()
{
    // Paints pending changes of the title and labels during blocking work, while clicks and keys
    // stay unhandled.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Replaces the old service and registers the new one. Failures are told and
// the installation goes on.
void register_service(setup_dialog& setup, const std::string& target)
{
    setup.dialog->setWindowTitle("Old Brimlode Service Delete...");
    let_the_window_show_it();
    int error = 0;
    // A failed delete skips creating the new service. Either failure is only shown, and install
    // carries on.
    if (!delete_old_service(setup.system, error)) {
        show_message(setup, "Error",
                     with_code("Failed to delete service\nError code : %#06x\n\nSkipping installation of the service.",
                               error),
                     QMessageBox::Critical);
        return;
    }
    setup.dialog->setWindowTitle("Create New Brimlode Service...");
    let_the_window_show_it();
    error = 0;
    if (!create_service(setup.system, target, error))
        show_message(setup, "Error", with_code("Failed to create service\nError code : %#06x", error),
                     QMessageBox::Critical);
}

outcome copy_files(setup_dialog& setup, const std::string& target)
{
    setup.dialog->setWindowTitle("BL Install - Copying files...");
    // A slash is added to a non-empty source directory; an empty one leaves the source names
    // relative to the working directory.
    std::string sources = setup.system.source_directory;
    if (!sources.empty() && sources.back() != '/')
        sources += '/';
    for (const install_file& file : install_files) {
        // Each file comes from its name with the last character replaced, so BLConf.hlp is read
        // from BLConf.hl_, expanded if compressed and given the listed mode.
        std::string source = source_name_of(file.name);
        std::string destination = target + file.name;
        setup.source->setText(QString::fromStdString(source));
        setup.destination->setText(QString::fromStdString(destination));
        let_the_window_show_it();
        ExpandResult copied = expand_or_copy(sources + source, destination, static_cast<int>(file.mode));
        // The first failure stops copying and leaves the files copied so far in place; its message
        // goes to stderr, not to the window.
        if (!copied.ok) {
            std::fprintf(stderr, "setup: %s\n", copied.error.c_str());
            return outcome::copy_failed;
        }
    }
    setup.source->clear();
    setup.destination->clear();
    return outcome::running;
}

outcome install(setup_dialog& setup, const std::string& target, bool with_manager)
{
    std::string cache = cache_directory_of(target);
    // A cache directory without a status file counts as old, and the user must agree to delete it:
    // No ends with old_cache, a failed delete with aborted. A cache that has the status file is
    // kept.
    if (is_directory(cache) && !is_file(status_file_of(cache))) {
        QMessageBox::StandardButton answer = show_message(
            setup, "Install",
            "Cache directory " + cache +
                " already exists!.\nIt can contain files incompatible with new version.\n"
                "Do you want to remove this directory?",
            QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return outcome::old_cache;
        if (!remove_directory_tree(cache)) {
            show_message(setup, "Install Failed", "Failed to delete cache directory.\nPush 'Ok' to abort setup.",
                         QMessageBox::Critical);
            return outcome::aborted;
        }
    }
    if (!create_target_directory(target))
        return outcome::no_directory;
    if (outcome copied = copy_files(setup, target); copied != outcome::running)
        return copied;
    // Service registration failures do not change the outcome.
    if (with_manager)
        register_service(setup, target);

    setup.dialog->setWindowTitle(dialog_title);
    setup.installed = true;
    if (show_message(setup, "Installation Setup", "Installation was successful. Do you want to create a program group?",
                     QMessageBox::Question, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return outcome::done;
    // The existing groups, the user's and the common one, are removed first; the new group is for
    // all users when running as root.
    delete_program_groups(setup.system);
    return create_program_group(setup.system, target, setup.system.is_root) ? outcome::done : outcome::no_group;
}

void finish(setup_dialog& setup, outcome result)
{
    struct failure_text {
        outcome result;
        const char* caption;
        const char* text;
        QMessageBox::Icon icon;
    };
    static const failure_text texts[] = {
        {outcome::no_directory, "Setup Failed", "Failed to create installation directory", QMessageBox::Critical},
        {outcome::copy_failed, "Setup Failed", "Failed to copy files.", QMessageBox::Critical},
        {outcome::no_group, "Setup Failed", "Failed to create program group", QMessageBox::Critical},
        {outcome::old_cache, "Setup Failed", "Failed to install Brimlode.\nYou must delete old cache first.",
         QMessageBox::Critical},
        {outcome::aborted, "Setup", "Setup was aborted.", QMessageBox::Information},
    };
    // The outcome picks at most one message. The dialog closes with 1 in every case; the exit
    // status comes from installed instead.
    for (const failure_text& text : texts) {
        if (text.result == result)
            show_message(setup, text.caption, text.text, text.icon);
    }
    setup.dialog->done(1);
}

void run_installation(setup_dialog& setup, bool with_manager)
{
    std::string target = target_directory_of(setup.directory->text().toStdString());
    // An empty target asks whether to use the default: Yes fills it in and runs again, No returns
    // to the field, Cancel closes the dialog.
    if (target.empty()) {
        QMessageBox::StandardButton answer =
            show_message(setup, "Setup",
                         std::string("You didn't specify the directory. Do you want use default\n") +
                             default_directory_of(setup.system) + " ?",
                         QMessageBox::Question, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        if (answer == QMessageBox::Yes) {
            setup.directory->setText(QString::fromStdString(default_directory_of(setup.system)));
            run_installation(setup, with_manager);
        } else if (answer == QMessageBox::No) {
            setup.directory->setFocus();
        } else {
            setup.dialog->done(1);
        }
        return;
    }
    // Disabled before installing, so no second installation can start from the same window.
    for (QWidget* control : {static_cast<QWidget*>(setup.install), static_cast<QWidget*>(setup.service),
                             static_cast<QWidget*>(setup.exit), static_cast<QWidget*>(setup.directory)})
        control->setEnabled(false);
    finish(setup, install(setup, target, with_manager));
}

void install_with_service(setup_dialog& setup)
{
    int error = 0;
    manager_access access = open_service_manager(setup.system, error);
    // Only opened leads to an installation with the service. Otherwise the reason is shown, and
    // the user may install without the service or close the dialog.
    if (access == manager_access::opened) {
        run_installation(setup, true);
        return;
    }
    if (access == manager_access::access_denied) {
        show_message(setup, "Install Service",
                     with_code("Access denied. Error code : %#08x\n\nYou must have Administrator privileges to "
                               "install service.",
                               error),
                     QMessageBox::Critical);
    } else {
        show_message(setup, "Install Service",
                     with_code("Failed to connect Service Control Manager.\nError code : %#08x", error),
                     QMessageBox::Critical);
    }
    if (show_message(setup, "Setup",
                     "Service installation failed. Do you want to install Brimlode\nas the common application "
                     "without service support?",
                     QMessageBox::Question, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
        run_installation(setup, false);
    else
        setup.dialog->done(1);
}

void build(setup_dialog& setup)
{
    QDialog* dialog = setup.dialog;
    dialog->setWindowTitle(dialog_title);
    QIcon icon = dialog->style()->standardIcon(QStyle::SP_ComputerIcon);
    dialog->setWindowIcon(icon);

    auto* left_icon = new QLabel(dialog);
    left_icon->setObjectName("102");
    left_icon->setPixmap(icon.pixmap(32, 32));
    place(left_icon, dialog, 7, 12, 21, 20);
    auto* group = new QGroupBox("Directories", dialog);
    place(group, dialog, 34, 4, 239, 38);
    auto* right_icon = new QLabel(dialog);
    right_icon->setObjectName("103");
    right_icon->setPixmap(dialog->style()->standardIcon(QStyle::SP_DirIcon).pixmap(32, 32));
    place(right_icon, dialog, 280, 12, 21, 20);

    auto* directory_label = new QLabel("Install To : ", group);
    place(directory_label, dialog, 42, 22, 44, 8);
    setup.directory = new QLineEdit(QString::fromStdString(default_directory_of(setup.system)), group);
    setup.directory->setObjectName("1000");
    setup.directory->setMaxLength(259);
    directory_label->setBuddy(setup.directory);
    place(setup.directory, dialog, 88, 20, 178, 12);

    auto* source_label = new QLabel("Source File : ", dialog);
    place(source_label, dialog, 7, 52, 64, 8);
    setup.source = new QLabel(dialog);
    setup.source->setObjectName("1001");
    place(setup.source, dialog, 72, 52, 228, 8);
    auto* destination_label = new QLabel("Destination File : ", dialog);
    place(destination_label, dialog, 7, 66, 64, 8);
    setup.destination = new QLabel(dialog);
    setup.destination->setObjectName("1002");
    place(setup.destination, dialog, 72, 66, 228, 8);

    setup.install = new QPushButton("&Install", dialog);
    setup.install->setObjectName("1003");
    setup.install->setDefault(true);
    place(setup.install, dialog, 7, 98, 70, 16);
    setup.service = new QPushButton("Install With &Service Support", dialog);
    setup.service->setObjectName("1004");
    // Offered only where systemd runs.
    setup.service->setEnabled(service_manager_runs(setup.system));
    place(setup.service, dialog, 86, 98, 135, 16);
    setup.exit = new QPushButton("E&xit", dialog);
    setup.exit->setObjectName("2");
    place(setup.exit, dialog, 230, 98, 70, 16);

    // The lambdas hold setup by reference; it lives in run_setup_dialog for the whole of exec.
    QObject::connect(setup.install, &QPushButton::clicked, dialog, [&setup] { run_installation(setup, false); });
    QObject::connect(setup.service, &QPushButton::clicked, dialog, [&setup] { install_with_service(setup); });
    QObject::connect(setup.exit, &QPushButton::clicked, dialog, [&setup] { setup.dialog->done(1); });

    // Fixed at 307 by 122 dialog units and centred on the primary screen's available area.
    dialog->setFixedSize(dialog_units(dialog, 0, 0, 307, 122).size());
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        dialog->move(area.center() - dialog->rect().center());
    }
}

}  // namespace

int run_setup_dialog(const setup_system& system)
{
    QDialog dialog;
    dialog.setObjectName("101");
    setup_dialog setup;
    setup.dialog = &dialog;
    setup.system = system;
    build(setup);
    dialog.exec();
    // Exit status 0 only when the files were installed.
    return setup.installed ? 0 : 1;
}
