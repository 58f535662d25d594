// The installer's dialog under the offscreen platform, installing into a
// directory of the test with scripted systemctl, getent and useradd first on
// the PATH and a directory standing for "/" (its etc/, run/, usr/).
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "setup/program_group.h"
#include "setup/service_registration.h"
#include "setup/setup_dialog.h"
#include "tools/szdd/szdd_compress.h"

namespace fs = std::filesystem;

namespace {

using Button = QMessageBox::StandardButton;

// Reads the whole file as bytes. A missing file gives an empty string, so calls() on a run that
// made no calls returns no lines.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the parent directories, replaces any existing file, then sets the mode with chmod so
// that the umask has no say; the scripted tools rely on 0755 to run.
void write_file(const fs::path& path, const std::string& bytes, mode_t mode = 0644)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    chmod(path.c_str(), mode);
}

// What one message box showed, taken when the driver first sees it, so that the tests compare the
// captions, texts and icons in the order they came.
struct box_seen {
    std::string caption;
    std::string text;
    QMessageBox::Icon icon;
};

// Answers the message boxes in their order and records them. start runs
// once the dialog shows; after (if any) once every answer is used and the
// dialog takes input again.
struct dialog_driver {
    // Used up one per message box, in order. A box past the end gets Ok, and if it has no Ok
    // button it sets unexpected_box and its first button is clicked.
    std::vector<Button> answers;
    std::function<void(QDialog*)> start;
    std::function<void(QDialog*)> after;
    std::vector<box_seen> seen;
    bool unexpected_box = false;
    // Set once a minute has passed; the open modal widget is then closed, so that run_setup_dialog
    // can return.
    bool timed_out = false;
};

// Polls every 10 ms while run_setup_dialog runs its own modal loops; each nested loop of a box or
// the dialog still fires the timer. Returns what run_setup_dialog returns: 0 or 1 in these tests.
// The counters below are captured by reference, and the timer dies with this frame.
int drive(const setup_system& system, dialog_driver& driver)
{
    size_t answered = 0;
    bool started = false;
    bool after_done = false;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (clock.elapsed() > 60000) {
            // Something waits for ever: close it all so that the test ends.
            driver.timed_out = true;
            if (modal)
                modal->close();
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            // A box stays the active modal widget until its click has done its work, so the mark
            // keeps a later tick from recording it again and using another answer.
            if (box->property("answered").toBool())
                return;
            box->setProperty("answered", true);
            driver.seen.push_back({box->windowTitle().toStdString(), box->text().toStdString(), box->icon()});
            Button answer = Button::Ok;
            if (answered < driver.answers.size())
                answer = driver.answers[answered++];
            else if (!box->button(Button::Ok))
                driver.unexpected_box = true;
            // An answer that the box doesn't offer falls back to its first button, so the box
            // still closes.
            QAbstractButton* button = box->button(answer);
            if (!button)
                button = box->buttons().front();
            button->click();
            return;
        }
        auto* dialog = qobject_cast<QDialog*>(modal);
        // The dialog is found by its object name "101"; any other modal widget is left alone.
        if (!dialog || dialog->objectName() != "101")
            return;
        // Out of this handler: the installation runs inside the click, and
        // Qt never fires this timer again while its handler runs.
        if (!started) {
            started = true;
            if (driver.start)
                QTimer::singleShot(0, dialog, [&driver, dialog] { driver.start(dialog); });
        } else if (driver.after && !after_done && answered == driver.answers.size() &&
                   dialog->findChild<QPushButton*>("1003")->isEnabled()) {
            after_done = true;
            QTimer::singleShot(0, dialog, [&driver, dialog] { driver.after(dialog); });
        }
    });
    poll.start();
    return run_setup_dialog(system);
}

// Fills the line edit "1000" and clicks the named button. The click runs the installation
// synchronously, with its boxes answered by drive's timer.
void type_and_click(QDialog* dialog, const std::string& directory, const char* button)
{
    dialog->findChild<QLineEdit*>("1000")->setText(QString::fromStdString(directory));
    dialog->findChild<QPushButton*>(button)->click();
}

// The names as installed. Each source in the distribution ends in "_" in place of the last letter:
// "BLConf.hlp" comes from "BLConf.hl_" and "brimlode" from "brimlod_".
const char* const file_names[] = {"brimlode", "BLConf", "BLConf.hlp", "BLConf.cnt", "ReadMe.txt", "rasapi32.so"};

class setup_dialog_test : public ::testing::Test {
protected:
    // top holds everything below; dist is the distribution, root stands for "/", state is where
    // the scripted tools keep their state, and target is the install directory with its trailing
    // "/".
    fs::path top;
    fs::path dist;
    fs::path root;
    fs::path state;
    std::string target;
    std::string saved_path;
    setup_system system;

    // The scripts are written before PATH is changed, and PATH puts top/bin first so that they
    // shadow the system's tools. The XDG variables and HOME point into top, so menu files land
    // where menu_files() looks. Every test starts as root, and a test may turn that off.
    void SetUp() override
    {
        // mkdtemp fills in the X's in place, so pattern becomes the directory's name.
        char pattern[] = "/tmp/setup-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        top = pattern;
        dist = top / "dist";
        root = top / "root";
        state = top / "state";
        target = (top / "opt" / "Brimlode").string() + "/";
        // With run/systemd/system present the service button is enabled;
        // the_service_button_needs_systemd removes it to see the button turn off.
        fs::create_directories(root / "run/systemd/system");
        fs::create_directories(root / "etc/polkit-1");
        fs::create_directories(state);
        make_distribution();
        script_tools();
        // An unset PATH is saved as empty, so TearDown sets it to empty.
        saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", ((top / "bin").string() + ":" + saved_path).c_str(), 1);
        setenv("XDG_DATA_HOME", (top / "home/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (top / "home/config").c_str(), 1);
        setenv("HOME", (top / "home").c_str(), 1);
        system.root = root.string();
        system.source_directory = dist.string();
        system.is_root = true;
    }

    void TearDown() override
    {
        setenv("PATH", saved_path.c_str(), 1);
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(top, ignored);
    }

    // Each file's content names it; the server program goes compressed, as
    // the distribution has it.
    void make_distribution()
    {
        fs::create_directories(dist);
        for (const char* name : file_names) {
            // Drops the last letter and adds "_": "ReadMe.txt" becomes "ReadMe.tx_".
            std::string source = std::string(name).substr(0, std::string(name).size() - 1) + "_";
            // For "ReadMe.txt" this is "the file ReadMe.txt\n" followed by 300 'R's. expected()
            // builds the same text for comparison.
            std::string content = "the file " + std::string(name) + "\n" + std::string(300, name[0]);
            if (std::string(name) == "brimlode") {
                write_file(top / "plain", content);
                // SZDD keeps the letter that the "_" replaces, here the 'e' of "brimlode", so the
                // installer can expand the file to its full name.
                ASSERT_TRUE(szdd_compress_file((top / "plain").string(), (dist / source).string(), 'e').ok);
            } else {
                write_file(dist / source, content);
            }
        }
    }

    std::string installed(const char* name) { return read_file(target + name); }
    std::string expected(const char* name)
    {
        return "the file " + std::string(name) + "\n" + std::string(300, name[0]);
    }

    // Every script first appends its name and arguments to state/calls, so calls() lists each call
    // in order. state and root are set in single quotes at the top of the script, for the body to
    // use.
    void script(const char* name, const std::string& body)
    {
        write_file(top / "bin" / name, "#!/bin/sh\nstate='" + state.string() + "'\nroot='" + root.string() +
                                            "'\necho \"" + name + " $*\" >> \"$state/calls\"\n" + body,
                   0755);
    }

    // systemctl keeps the service's state in files: "unit" while it is
    // loaded, "active" its state; a stop passes through "deactivating" for
    // three queries.
    void script_tools()
    {
        // show with --property=Version prints 252. LoadState follows the "unit" file and
        // ActiveState the "active" file. stop sets the countdown to 3. Each show while
        // deactivating counts down and prints the state it read before counting, so queries one to
        // three print deactivating and the fourth prints inactive. daemon-reload makes "unit"
        // exist only while Brimlode.service exists under root. Any other verb exits 1.
        script("systemctl", R"(case "$1" in
show)
    if [ "$2" = --property=Version ]; then echo Version=252; exit 0; fi
    if [ -f "$state/unit" ]; then echo LoadState=loaded; else echo LoadState=not-found; fi
    active=$(cat "$state/active" 2>/dev/null || echo inactive)
    if [ "$active" = deactivating ]; then
        left=$(($(cat "$state/countdown") - 1)); echo $left > "$state/countdown"
        [ $left -le 0 ] && echo inactive > "$state/active"
    fi
    echo ActiveState=$active; exit 0;;
stop) echo deactivating > "$state/active"; echo 3 > "$state/countdown"; exit 0;;
disable) exit 0;;
daemon-reload)
    if [ -f "$root/etc/systemd/system/Brimlode.service" ]; then touch "$state/unit"; else rm -f "$state/unit"; fi
    exit 0;;
esac
exit 1
)");
        // Knows only the user brimlode, and only after useradd has run. Its 990:991 are the uid
        // and gid that the reinstall test expects on the cache.
        script("getent", R"([ "$1 $2" = "passwd brimlode" ] || exit 2
[ -f "$state/user" ] || exit 2
echo "brimlode:x:990:991::/nonexistent:/usr/sbin/nologin"
)");
        script("useradd", R"(touch "$state/user"
)");
    }

    // One entry per line of state/calls, in the order the tools were run.
    std::vector<std::string> calls()
    {
        std::vector<std::string> lines;
        std::istringstream text(read_file(state / "calls"));
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }

    // Every regular file under the three places where a program group can land. A place that
    // doesn't exist is skipped, since recursive_directory_iterator throws on a missing path.
    std::vector<fs::path> menu_files()
    {
        std::vector<fs::path> found;
        for (const fs::path& place : {top / "home", root / "usr", root / "etc/xdg"}) {
            if (!fs::exists(place))
                continue;
            for (const auto& entry : fs::recursive_directory_iterator(place)) {
                if (entry.is_regular_file())
                    found.push_back(entry.path());
            }
        }
        return found;
    }
};

TEST_F(setup_dialog_test, installs_every_file_expanded_with_its_mode_and_completes_the_directory)
{
    dialog_driver driver;
    driver.answers = {Button::No};  // no program group
    // For example "   /tmp/setup-test-ab12cd/opt/Brimlode": the files must still go to target,
    // with the blanks trimmed and the "/" added.
    std::string typed = "   " + target.substr(0, target.size() - 1);  // blanks before, no "/" after
    QString title_at_start;
    QString source_after;
    driver.start = [&](QDialog* dialog) {
        title_at_start = dialog->windowTitle();
        type_and_click(dialog, typed, "1003");
    };
    EXPECT_EQ(drive(system, driver), 0);
    EXPECT_EQ(title_at_start, "Brimlode Installation Setup");
    ASSERT_EQ(driver.seen.size(), 1u);
    EXPECT_EQ(driver.seen[0].caption, "Installation Setup");
    EXPECT_EQ(driver.seen[0].text, "Installation was successful. Do you want to create a program group?");
    for (const char* name : file_names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(installed(name), expected(name));
        struct stat status {};
        ASSERT_EQ(stat((target + name).c_str(), &status), 0);
        // The executables get 0755 and the other files 0644, whatever the modes in the
        // distribution were.
        bool program = std::string(name) == "brimlode" || std::string(name) == "BLConf" ||
                       std::string(name) == "rasapi32.so";
        EXPECT_EQ(status.st_mode & 0777, program ? 0755u : 0644u);
    }
    // "&Install" registers no service and makes no cache.
    EXPECT_FALSE(fs::exists(state / "calls"));
    EXPECT_FALSE(fs::exists(target + "Cache"));
    EXPECT_TRUE(menu_files().empty());
}

TEST_F(setup_dialog_test, an_empty_directory_asks_for_the_default)
{
    struct answer_case {
        Button answer;
        bool installs;      // to the default directory
        bool stays_open;    // editable, until Exit
    };
    // Yes installs to the default and then meets the program group question, answered No. No
    // leaves the dialog editable until the button "2" is clicked, and drive returns 1. Cancel ends
    // at once with 1.
    const answer_case cases[] = {
        {Button::Yes, true, false},
        {Button::No, false, true},
        {Button::Cancel, false, false},
    };
    std::string default_directory = root.string() + "/opt/Brimlode/";
    for (const answer_case& c : cases) {
        SCOPED_TRACE(c.answer);
        // Cleared on each pass, so that the check on brimlode sees only this case's installation.
        fs::remove_all(root / "opt");
        dialog_driver driver;
        driver.answers = {c.answer};
        if (c.installs)
            driver.answers.push_back(Button::No);
        bool editable_after = false;
        QString field_after;
        // Two blanks count as no directory at all.
        driver.start = [&](QDialog* dialog) { type_and_click(dialog, "  ", "1003"); };
        if (c.stays_open) {
            driver.after = [&](QDialog* dialog) {
                editable_after = dialog->findChild<QLineEdit*>("1000")->isEnabled();
                field_after = dialog->findChild<QLineEdit*>("1000")->text();
                dialog->findChild<QPushButton*>("2")->click();
            };
        }
        EXPECT_EQ(drive(system, driver), c.installs ? 0 : 1);
        ASSERT_GE(driver.seen.size(), 1u);
        EXPECT_EQ(driver.seen[0].caption, "Setup");
        EXPECT_EQ(driver.seen[0].text,
                  "You didn't specify the directory. Do you want use default\n" + default_directory + " ?");
        EXPECT_EQ(driver.seen[0].icon, QMessageBox::Question);
        EXPECT_EQ(fs::exists(default_directory + "brimlode"), c.installs);
        if (c.stays_open) {
            EXPECT_TRUE(editable_after);
            // The field keeps what was typed, blanks included; the default isn't filled in.
            EXPECT_EQ(field_after, "  ");
        }
        EXPECT_FALSE(driver.unexpected_box);
    }
}

TEST_F(setup_dialog_test, a_directory_too_short_to_be_one_is_refused)
{
    // All three are too short to be an install directory. Each must fail with the error box and
    // leave nothing at the real "/".
    for (const char* typed : {"/", "  /", "/a"}) {
        SCOPED_TRACE(typed);
        dialog_driver driver;
        driver.start = [&](QDialog* dialog) { type_and_click(dialog, typed, "1003"); };
        EXPECT_EQ(drive(system, driver), 1);
        ASSERT_EQ(driver.seen.size(), 1u);
        EXPECT_EQ(driver.seen[0].caption, "Setup Failed");
        EXPECT_EQ(driver.seen[0].text, "Failed to create installation directory");
        EXPECT_EQ(driver.seen[0].icon, QMessageBox::Critical);
        EXPECT_FALSE(fs::exists("/brimlode"));
    }
}

TEST_F(setup_dialog_test, an_old_cache_goes_only_after_yes_and_a_current_one_stays_unasked)
{
    fs::path cache = target + "Cache";
    fs::path outside = top / "outside";
    // A cache with no status.log, which counts as an old one. It holds a hidden file and a
    // directory link leading outside, to see that the removal neither misses dotfiles nor follows
    // the link.
    auto fill_old_cache = [&] {
        fs::remove_all(cache);
        write_file(cache / "0/1/2/object", "old object");
        write_file(cache / ".hidden", "old");
        write_file(outside / "keep", "not the cache's");
        fs::create_directory_symlink(outside, cache / "link");
    };

    // No: nothing removed, nothing installed.
    fill_old_cache();
    dialog_driver declined;
    declined.answers = {Button::No};
    declined.start = [&](QDialog* dialog) { type_and_click(dialog, target, "1003"); };
    // Declining ends the setup with a second box that tells why.
    EXPECT_EQ(drive(system, declined), 1);
    ASSERT_EQ(declined.seen.size(), 2u);
    EXPECT_EQ(declined.seen[0].caption, "Install");
    EXPECT_EQ(declined.seen[0].text, "Cache directory " + cache.string() +
                                         " already exists!.\nIt can contain files incompatible with new version.\n"
                                         "Do you want to remove this directory?");
    EXPECT_EQ(declined.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(declined.seen[1].caption, "Setup Failed");
    EXPECT_EQ(declined.seen[1].text, "Failed to install Brimlode.\nYou must delete old cache first.");
    EXPECT_TRUE(fs::exists(cache / "0/1/2/object"));
    EXPECT_FALSE(fs::exists(target + "brimlode"));

    // Yes: the cache goes with its hidden file and its link, never what the
    // link points at; then the installation runs.
    dialog_driver accepted;
    // Yes removes the cache, then the program group question is declined.
    accepted.answers = {Button::Yes, Button::No};
    accepted.start = declined.start;
    EXPECT_EQ(drive(system, accepted), 0);
    EXPECT_EQ(accepted.seen.size(), 2u);
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_EQ(read_file(outside / "keep"), "not the cache's");
    EXPECT_EQ(installed("brimlode"), expected("brimlode"));

    // With status.log it is this version's cache: kept without a question.
    write_file(cache / "status.log", "counters");
    write_file(cache / "0/object", "current object");
    dialog_driver current;
    current.answers = {Button::No};
    current.start = declined.start;
    EXPECT_EQ(drive(system, current), 0);
    ASSERT_EQ(current.seen.size(), 1u);
    EXPECT_EQ(current.seen[0].caption, "Installation Setup");
    EXPECT_EQ(read_file(cache / "0/object"), "current object");
}

TEST_F(setup_dialog_test, a_missing_source_ends_with_failed_to_copy_and_keeps_the_files_before_it)
{
    // The third source in file_names order. The two before it must be installed and none after it.
    fs::remove(dist / "BLConf.hl_");
    dialog_driver driver;
    QString source_shown;
    driver.start = [&](QDialog* dialog) { type_and_click(dialog, target, "1003"); };
    EXPECT_EQ(drive(system, driver), 1);
    ASSERT_EQ(driver.seen.size(), 1u);
    EXPECT_EQ(driver.seen[0].caption, "Setup Failed");
    EXPECT_EQ(driver.seen[0].text, "Failed to copy files.");
    EXPECT_EQ(installed("brimlode"), expected("brimlode"));
    EXPECT_EQ(installed("BLConf"), expected("BLConf"));
    for (const char* later : {"BLConf.hlp", "BLConf.cnt", "ReadMe.txt", "rasapi32.so"})
        EXPECT_FALSE(fs::exists(target + later)) << later;
    // Nothing half written is left beside them.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(target))
        ++entries;
    EXPECT_EQ(entries, 2u);
}

TEST_F(setup_dialog_test, reinstalling_over_a_running_service_stops_deletes_and_registers_it_again)
{
    // An earlier install: a unit file with an old ExecStart, a loaded and active service, a
    // world-writable config and a current cache.
    write_file(root / "etc/systemd/system/Brimlode.service", "[Service]\nExecStart=/old/brimlode\n");
    write_file(state / "unit", "");
    write_file(state / "active", "active\n");
    write_file(target + "Brimlode.cfg", "settings", 0666);
    write_file(target + "Cache/status.log", "counters");

    dialog_driver driver;
    driver.answers = {Button::No};
    std::vector<QString> titles;
    driver.start = [&](QDialog* dialog) {
        // Connected before the click, so that every title the dialog shows during the installation
        // is recorded.
        QObject::connect(dialog, &QWidget::windowTitleChanged, [&](const QString& title) { titles.push_back(title); });
        type_and_click(dialog, target, "1004");
    };
    EXPECT_EQ(drive(system, driver), 0);
    ASSERT_EQ(driver.seen.size(), 1u) << driver.seen[0].text;

    std::vector<std::string> made = calls();
    // Gives made.size() when the call is missing, hence the ASSERT_LT checks just below.
    auto position = [&](const std::string& call) {
        return std::find(made.begin(), made.end(), call) - made.begin();
    };
    auto stop = position("systemctl stop --no-block Brimlode.service");
    auto disable = position("systemctl disable Brimlode.service");
    ASSERT_LT(stop, static_cast<long>(made.size()));
    ASSERT_LT(disable, static_cast<long>(made.size()));
    // Polled until the stop was through, then deleted.
    long queries_while_stopping = std::count(made.begin() + stop, made.begin() + disable,
                                             "systemctl show Brimlode.service --property=LoadState "
                                             "--property=ActiveState");
    EXPECT_GE(queries_while_stopping, 3);
    EXPECT_EQ(read_file(state / "active"), "inactive\n");
    EXPECT_EQ(std::count(made.begin(), made.end(), "useradd --system --user-group --no-create-home --home-dir "
                                                   "/nonexistent --shell /usr/sbin/nologin brimlode"),
              1);
    // The last call, so systemd reloads after the new unit and rules are written.
    EXPECT_EQ(made.back(), "systemctl daemon-reload");

    std::string unit = read_file(root / "etc/systemd/system/Brimlode.service");
    EXPECT_NE(unit.find("\nExecStart=" + target + "brimlode\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nReadWritePaths=-" + target + "Cache\n"), std::string::npos);
    EXPECT_NE(unit.find("\nUser=brimlode\n"), std::string::npos);
    EXPECT_EQ(unit.find("/old/"), std::string::npos);
    EXPECT_TRUE(fs::exists(root / "etc/polkit-1/rules.d/50-brimlode-dialup.rules"));

    struct stat status {};
    ASSERT_EQ(stat((target + "Cache").c_str(), &status), 0);
    // The cache is chowned to the user and group that getent reports (990:991), with 0750.
    EXPECT_EQ(status.st_uid, 990u);
    EXPECT_EQ(status.st_gid, 991u);
    EXPECT_EQ(status.st_mode & 0777, 0750u);
    ASSERT_EQ(stat((target + "Cache/status.log").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 990u);  // the kept cache is the service's now
    // The config keeps root as owner but takes the service's group, and its 0666 becomes 0640.
    ASSERT_EQ(stat((target + "Brimlode.cfg").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_gid, 991u);
    EXPECT_EQ(status.st_mode & 0777, 0640u);

    std::vector<QString> steps = {"BL Install - Copying files...", "Old Brimlode Service Delete...",
                                  "Create New Brimlode Service...", "Brimlode Installation Setup"};
    EXPECT_EQ(titles, steps);
}

TEST_F(setup_dialog_test, a_failed_service_step_is_told_and_the_installation_goes_on)
{
    // The stop is refused: nothing is deleted or created.
    write_file(state / "unit", "");
    write_file(state / "active", "active\n");
    // Replaces the scripted systemctl for this test alone: the service stays loaded and active,
    // and stop exits 5.
    script("systemctl", R"(case "$1" in
show) echo LoadState=loaded; echo ActiveState=active; exit 0;;
stop) exit 5;;
esac
exit 1
)");
    dialog_driver driver;
    driver.answers = {Button::Ok, Button::No};
    driver.start = [&](QDialog* dialog) { type_and_click(dialog, target, "1004"); };
    EXPECT_EQ(drive(system, driver), 0);
    ASSERT_EQ(driver.seen.size(), 2u);
    // The exit status 5 of stop appears as "0x0005". The box is answered Ok and the installation
    // goes on.
    EXPECT_EQ(driver.seen[0].text, "Failed to delete service\nError code : 0x0005\n\nSkipping installation of the service.");
    EXPECT_EQ(driver.seen[0].icon, QMessageBox::Critical);
    EXPECT_EQ(driver.seen[1].caption, "Installation Setup");
    EXPECT_FALSE(fs::exists(root / "etc/systemd/system/Brimlode.service"));
    EXPECT_EQ(installed("rasapi32.so"), expected("rasapi32.so"));
}

TEST_F(setup_dialog_test, without_root_the_service_is_refused_and_the_question_decides)
{
    system.is_root = false;
    // Without root the denial box comes first, then the question. No ends with 1 and installs
    // nothing. Yes installs the plain files and then asks about the program group. Either way no
    // tool is called.
    for (Button answer : {Button::No, Button::Yes}) {
        SCOPED_TRACE(answer);
        fs::remove_all(top / "opt");
        dialog_driver driver;
        driver.answers = {Button::Ok, answer};
        if (answer == Button::Yes)
            driver.answers.push_back(Button::No);
        driver.start = [&](QDialog* dialog) { type_and_click(dialog, target, "1004"); };
        EXPECT_EQ(drive(system, driver), answer == Button::Yes ? 0 : 1);
        ASSERT_GE(driver.seen.size(), 2u);
        EXPECT_EQ(driver.seen[0].caption, "Install Service");
        EXPECT_EQ(driver.seen[0].text,
                  "Access denied. Error code : 0x00000d\n\nYou must have Administrator privileges to install service.");
        EXPECT_EQ(driver.seen[1].caption, "Setup");
        EXPECT_EQ(driver.seen[1].text, "Service installation failed. Do you want to install Brimlode\n"
                                       "as the common application without service support?");
        EXPECT_EQ(fs::exists(target + "brimlode"), answer == Button::Yes);
        EXPECT_FALSE(fs::exists(state / "calls"));
    }
}

TEST_F(setup_dialog_test, the_service_button_needs_systemd)
{
    // Each starts opposite to the value expected, so a start that never ran fails the test.
    bool with_systemd = false;
    bool without_systemd = true;
    dialog_driver first;
    first.start = [&](QDialog* dialog) {
        with_systemd = dialog->findChild<QPushButton*>("1004")->isEnabled();
        // The field is filled with the default directory under root.
        EXPECT_EQ(dialog->findChild<QLineEdit*>("1000")->text().toStdString(), root.string() + "/opt/Brimlode/");
        dialog->findChild<QPushButton*>("2")->click();
    };
    EXPECT_EQ(drive(system, first), 1);
    // Without run/systemd the button "1004" must be disabled.
    fs::remove_all(root / "run/systemd");
    dialog_driver second;
    second.start = [&](QDialog* dialog) {
        without_systemd = dialog->findChild<QPushButton*>("1004")->isEnabled();
        dialog->findChild<QPushButton*>("2")->click();
    };
    EXPECT_EQ(drive(system, second), 1);
    EXPECT_TRUE(with_systemd);
    EXPECT_FALSE(without_systemd);
}

TEST_F(setup_dialog_test, the_program_group_goes_to_all_users_as_root_else_to_the_user)
{
    struct group_case {
        bool as_root;
        fs::path applications;
        fs::path menu;
    };
    // As root the group goes to the system-wide places under root; otherwise it goes to the user's
    // XDG data and config directories, which SetUp points into top.
    const group_case cases[] = {
        {true, root / "usr/local/share/applications", root / "etc/xdg/menus/applications-merged/brimlode-setup.menu"},
        {false, top / "home/data/applications", top / "home/config/menus/applications-merged/brimlode-setup.menu"},
    };
    for (const group_case& c : cases) {
        SCOPED_TRACE(c.as_root);
        system.is_root = c.as_root;
        dialog_driver driver;
        driver.answers = {Button::Yes};
        driver.start = [&](QDialog* dialog) { type_and_click(dialog, target, "1003"); };
        EXPECT_EQ(drive(system, driver), 0);
        EXPECT_EQ(driver.seen.size(), 1u);
        std::string server = read_file(c.applications / "brimlode.desktop");
        EXPECT_NE(server.find("\nName=Brimlode\n"), std::string::npos);
        EXPECT_NE(server.find("\nExec=" + target + "brimlode\n"), std::string::npos) << server;
        EXPECT_NE(read_file(c.applications / "brimlode-blconf.desktop").find("\nName=Brimlode Configuration\n"),
                  std::string::npos);
        // The help opens through a link with a name that browsers take.
        fs::path help = c.applications.parent_path() / "brimlode/BLConf.html";
        EXPECT_NE(read_file(c.applications / "brimlode-blconf-help.desktop").find("\nExec=xdg-open " + help.string() + "\n"),
                  std::string::npos);
        EXPECT_EQ(fs::read_symlink(help), target + "BLConf.hlp");
        EXPECT_NE(read_file(c.applications / "brimlode-readme.desktop").find("\nName=Readme\n"), std::string::npos);
        EXPECT_NE(read_file(c.menu).find("<Name>Brimlode</Name>"), std::string::npos);
        // The group of the other kind is gone: one group at a time.
        fs::path other = c.as_root ? cases[1].applications : cases[0].applications;
        EXPECT_FALSE(fs::exists(other / "brimlode.desktop"));
    }
}

TEST_F(setup_dialog_test, declining_the_group_writes_no_menu_files_and_an_unwritable_one_fails)
{
    dialog_driver declined;
    declined.answers = {Button::No};
    declined.start = [&](QDialog* dialog) { type_and_click(dialog, target, "1003"); };
    EXPECT_EQ(drive(system, declined), 0);
    EXPECT_TRUE(menu_files().empty());

    system.is_root = false;
    // A plain file at the user's data directory, so the applications directory can't be created
    // there.
    write_file(top / "home/data", "a file where the directory should be");
    dialog_driver failing;
    failing.answers = {Button::Yes};
    failing.start = declined.start;
    // The program group fails after the files are in place, and the second box reports the
    // failure.
    EXPECT_EQ(drive(system, failing), 0);  // the files are installed all the same
    ASSERT_EQ(failing.seen.size(), 2u);
    EXPECT_EQ(failing.seen[1].caption, "Setup Failed");
    EXPECT_EQ(failing.seen[1].text, "Failed to create program group");
}

// Paths that a shell, systemd or a desktop would read otherwise.
TEST(setup_texts, unit_and_menu_lines_quote_what_would_be_read_otherwise)
{
    struct exec_case {
        std::string program;
        std::string argument;
        std::string exec;
    };
    // A plain path stays bare, and a space makes it quoted. Inside quotes, $, ` and " get a
    // backslash, and every backslash is then doubled for the desktop file, so "$" becomes \\$. A %
    // is doubled. A newline gives an empty line, which is refused.
    const exec_case cases[] = {
        {"/opt/Brimlode/brimlode", "", "/opt/Brimlode/brimlode"},
        {"/opt/My Proxy/brimlode", "", "\"/opt/My Proxy/brimlode\""},
        {"xdg-open", "/opt/a$b`c\"d/ReadMe.txt", "xdg-open \"/opt/a\\\\$b\\\\`c\\\\\"d/ReadMe.txt\""},
        {"/opt/100%/BLConf", "", "/opt/100%%/BLConf"},
        {"/opt/back\\slash/BLConf", "", "\"/opt/back\\\\\\\\slash/BLConf\""},
        {"/opt/new\nline/BLConf", "", ""},
    };
    for (const exec_case& c : cases)
        EXPECT_EQ(desktop_exec(c.program, c.argument), c.exec) << c.program << " " << c.argument;

    // In a unit file % is doubled as well, and the "-" prefix of ReadWritePaths goes inside the
    // quotes.
    std::string spaced = unit_text_for("/opt/My 100% Proxy/");
    EXPECT_NE(spaced.find("\nExecStart=\"/opt/My 100%% Proxy/brimlode\"\n"), std::string::npos) << spaced;
    EXPECT_NE(spaced.find("\nReadWritePaths=\"-/opt/My 100%% Proxy/Cache\"\n"), std::string::npos);
    // A newline could start a new unit line, so the whole text comes back empty.
    EXPECT_EQ(unit_text_for("/opt/a\nExecStartPre=/bin/evil\n/"), "");
}

}  // namespace

int main(int argc, char** argv)
{
    // Set before QApplication is built, since the platform is chosen then; no display is needed.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
