// The server's status window under the offscreen platform, driven through
// its controls (found by their identifiers) with the server running in the
// test's own network; a second desktop copy is a real second process.
//
// The calls of start_server and stop_server are observed at the link
// (--wrap): each call is counted, and the window's state is noted as the
// call finds it.
#include "server/desktop/desktop.h"
#include "server/desktop/status_window.h"

#include "platform/program_path.h"
#include "server/app/server.h"
#include "server/app/service.h"
#include "server/core/counters.h"
#include "tests/support/net_client.h"
#include "tests/support/private_network.h"
#include "tests/support/server_process.h"
#include "tests/support/test_ports.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtTest/QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

bool in_private_network = false;

// What a call of start_server or stop_server found.
struct call_seen {
    QString status;
    bool visible;
    bool stop_enabled;
    bool hide_enabled;
    bool tray_visible;
};
std::vector<call_seen> start_calls;
std::vector<call_seen> stop_calls;

call_seen window_now()
{
    status_window* w = shown_status_window();
    if (w == nullptr)
        return {QStringLiteral("(no window)"), false, false, false, false};
    return {w->status->text(), w->isVisible(), w->stop_button->isEnabled(), w->hide_button->isEnabled(),
            w->tray->isVisible()};
}

}  // namespace

extern "C" start_result __real__Z12start_serverv();
extern "C" void __real__Z11stop_serverv();

extern "C" start_result __wrap__Z12start_serverv()
{
    start_calls.push_back(window_now());
    return __real__Z12start_serverv();
}

extern "C" void __wrap__Z11stop_serverv()
{
    stop_calls.push_back(window_now());
    __real__Z11stop_serverv();
}

namespace {

const QString running = QStringLiteral("\nBrimlode is running");

template <typename Condition>
bool wait_until(Condition condition, int timeout_ms = 20000)
{
    for (int waited = 0; waited < timeout_ms && !condition(); waited += 20)
        QTest::qWait(20);
    return condition();
}

// The next message box, as the user sees it, answered with button (or
// handled by act instead, when given).
struct question_seen {
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// Answers the next message box; the watch ends with the answer, or when the
// caller deletes it.
QPointer<QTimer> answer_next_box(question_seen& seen, QMessageBox::StandardButton button,
                                 std::function<void()> act = {})
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &seen, button, act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        poll->stop();
        poll->deleteLater();
        seen = {true, box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
        if (act)
            act();
        else
            QTest::mouseClick(box->button(button), Qt::LeftButton);
    });
    poll->start(20);
    return poll;
}

std::string access_log_runs(const std::string& directory)
{
    std::string log = read_file(directory + "Cache/access.log");
    std::string runs;
    for (const char* line : {"Brimlode started.", "Brimlode stopped."})
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            runs += std::string(line) + "\n";
    return runs;
}

class DesktopWindow : public testing::Test {
protected:
    void SetUp() override
    {
        if (!in_private_network)
            GTEST_SKIP() << "needs a private network namespace (run as root)";
        directory = make_program_directory();
        ASSERT_FALSE(directory.empty());
        config_record config = default_config();
        config.log_access = 1;
        write_config(directory, config);
        set_executable_path_for_tests((directory + "brimlode").c_str());
        setenv("BRIMLODE_TEST_DESKTOP_SOCKET", (directory + "desktop.socket").c_str(), 1);
        start_calls.clear();
        stop_calls.clear();
    }

    void TearDown() override
    {
        if (IsSkipped())
            return;
        for (QProcess* copy : copies)
            if (copy->state() != QProcess::NotRunning) {
                copy->kill();
                copy->waitForFinished(5000);
            }
        qDeleteAll(copies);
        set_executable_path_for_tests(nullptr);
        unsetenv("BRIMLODE_TEST_DESKTOP_SOCKET");
        if (!HasFailure())
            for (const std::string& d : directories)
                remove_program_directory(d);
        if (!HasFailure())
            remove_program_directory(directory);
    }

    // Runs the window in this process; script acts once it is shown. Should
    // the script end early, the window is stopped, so that the run ends.
    int run_window(const std::function<void(status_window&)>& script)
    {
        QTimer::singleShot(0, [&script] {
            status_window* window = shown_status_window();
            if (window == nullptr) {
                ADD_FAILURE() << "no window shown";
                return;
            }
            script(*window);
            if (shown_status_window() != nullptr)
                shown_status_window()->exit_server(false);
        });
        char name[] = "brimlode";
        char* argv[] = {name, nullptr};
        return run_desktop(1, argv);
    }

    // A program directory with the server program in it, whose proxy
    // listens on port.
    std::string copy_directory(uint16_t port)
    {
        std::string d = make_program_directory();
        directories.push_back(d);
        config_record config = default_config();
        config.log_access = 1;
        config.proxy_port = port;
        write_config(d, config);
        return d;
    }

    QProcess* start_copy(const std::string& d)
    {
        auto* copy = new QProcess;
        copies.push_back(copy);
        copy->setProcessChannelMode(QProcess::ForwardedChannels);
        copy->start(QString::fromStdString(d + "brimlode"), {});
        return copy;
    }

    // The exit code of a copy once it ended; -1 when it did not end in time
    // or crashed. The event loop of this process runs meanwhile.
    static int ended_with(QProcess* copy)
    {
        if (!wait_until([copy] { return copy->state() == QProcess::NotRunning; }, 30000))
            return -1;
        return copy->exitStatus() == QProcess::NormalExit ? copy->exitCode() : -1;
    }

    static bool serves_on(uint16_t port)
    {
        int client = connect_to("127.0.0.1", port);
        if (client < 0)
            return false;
        close(client);
        return true;
    }

    std::string directory;
    std::vector<std::string> directories;
    std::vector<QProcess*> copies;
};

TEST_F(DesktopWindow, StartsOnFirstPaintRunsAndStopsOnStopAndExit)
{
    int result = run_window([&](status_window& w) {
        ASSERT_TRUE(wait_until([&] { return w.status->text() == running; }));
        ASSERT_EQ(1u, start_calls.size());
        EXPECT_EQ("Brimlode is trying to start.\nPlease wait ...", start_calls[0].status);
        EXPECT_TRUE(start_calls[0].visible);
        EXPECT_FALSE(start_calls[0].hide_enabled);
        EXPECT_TRUE(w.hide_button->isEnabled());
        EXPECT_EQ("Brimlode", w.windowTitle());
        EXPECT_TRUE(serves_on(proxy_port));

        // The layout: the two buttons and the text, a window of fixed size
        // without a maximise button, centred on the screen.
        EXPECT_EQ(w.stop_button, w.findChild<QPushButton*>("1004"));
        EXPECT_EQ(w.status, w.findChild<QLabel*>("1005"));
        EXPECT_EQ(w.hide_button, w.findChild<QPushButton*>("1006"));
        EXPECT_EQ("Stop && E&xit", w.stop_button->text());
        EXPECT_EQ("&Hide", w.hide_button->text());
        EXPECT_TRUE(w.hide_button->isDefault());
        EXPECT_EQ(w.minimumSize(), w.maximumSize());
        EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
        EXPECT_TRUE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
        EXPECT_LT(w.stop_button->geometry().right(), w.hide_button->geometry().left());
        EXPECT_LT(w.status->geometry().bottom(), w.stop_button->geometry().top());
        EXPECT_TRUE(w.rect().contains(w.hide_button->geometry()));
        QRect screen = w.screen()->geometry();
        EXPECT_LE(std::abs(w.geometry().center().x() - screen.center().x()), 2);
        EXPECT_LE(std::abs(w.geometry().center().y() - screen.center().y()), 2);

        // The icons: the window's large one, the notification area's small one.
        QList<QSize> large = w.windowIcon().availableSizes();
        EXPECT_TRUE(large.contains(QSize(32, 32)) && large.contains(QSize(48, 48)));
        EXPECT_EQ(QList<QSize>{QSize(16, 16)}, w.tray->icon().availableSizes());
        EXPECT_EQ("Brimlode", w.tray->toolTip());
        EXPECT_TRUE(w.tray->isVisible());

        // No connection: no question.
        ASSERT_TRUE(wait_until([] { return active_connections() == 0; }));
        QTest::mouseClick(w.stop_button, Qt::LeftButton);
        ASSERT_EQ(1u, stop_calls.size());
        EXPECT_EQ("\nBrimlode is going down, Please wait ...", stop_calls[0].status);
        EXPECT_FALSE(stop_calls[0].stop_enabled);
        EXPECT_FALSE(stop_calls[0].tray_visible);
        // The last text stands for a moment before the end.
        EXPECT_EQ("\nBrimlode is stopped.", w.status->text());
        EXPECT_TRUE(w.isVisible());
        EXPECT_FALSE(serves_on(proxy_port));
    });
    EXPECT_EQ(1, result);
    EXPECT_EQ(1u, start_calls.size());
    EXPECT_EQ(1u, stop_calls.size());
    EXPECT_EQ("Brimlode started.\nBrimlode stopped.\n", access_log_runs(directory));
}

// Each reason a start fails, told in the window; the next paint or click on
// the icon tries again, and only a started server is stopped.
TEST_F(DesktopWindow, FailedStartsTellWhyAndAreTriedAgain)
{
    enum class retry_by { none, paint, left_click, right_click };
    struct failure {
        const char* name;
        std::function<void(std::vector<int>&, server_process&)> block;
        std::function<void(std::vector<int>&, server_process&)> unblock;
        std::string text;
        retry_by retry;
    };
    const std::string cache = directory + "Cache/";
    auto hold_port = [](std::vector<int>& held, server_process&) { held.push_back(listen_on("0.0.0.0", proxy_port)); };
    auto free_port_again = [](std::vector<int>& held, server_process&) {
        for (int s : held)
            close(s);
        held.clear();
    };
    const std::string problems = "There were some problems while Brimlode\n tried to start. For details see file : \n\"" +
                                 cache + "error.log\"";
    const failure failures[] = {
        {"port taken, then freed", hold_port, free_port_again, problems, retry_by::paint},
        {"port taken, exit", hold_port, free_port_again, problems, retry_by::none},
        {"error log cannot be made",
         [&](std::vector<int>&, server_process&) {
             std::filesystem::remove_all(cache);
             write_file(directory + "Cache", "not a directory");
         },
         [&](std::vector<int>&, server_process&) {
             std::filesystem::remove(directory + "Cache");
             std::filesystem::create_directory(cache);
         },
         "Can't open/create file : \n \"" + cache + "error.log\"", retry_by::left_click},
        {"cache used by another server",
         [&](std::vector<int>&, server_process& other) {
             other.directory = directory;
             ASSERT_TRUE(start_server_process(other)) << server_errors(other);
         },
         [&](std::vector<int>&, server_process& other) { EXPECT_EQ(0, stop_server_process(other)); },
         "Brimlode is already running with the cache directory\n \"" + cache + "\".", retry_by::right_click},
    };
    for (const failure& f : failures) {
        SCOPED_TRACE(f.name);
        start_calls.clear();
        stop_calls.clear();
        std::vector<int> held;
        server_process other;
        f.block(held, other);
        int result = run_window([&](status_window& w) {
            ASSERT_TRUE(wait_until([&] { return w.windowTitle() == "Brimlode can't start"; }));
            EXPECT_EQ(QString::fromStdString(f.text), w.status->text());
            EXPECT_FALSE(w.hide_button->isEnabled());
            // Telling the failure is not a paint that tries again.
            QTest::qWait(300);
            EXPECT_EQ(1u, start_calls.size());

            f.unblock(held, other);
            switch (f.retry) {
            case retry_by::none:
                return;
            case retry_by::paint:
                w.update();
                break;
            case retry_by::left_click:
                emit w.tray->activated(QSystemTrayIcon::Trigger);
                break;
            case retry_by::right_click:
                emit w.tray->activated(QSystemTrayIcon::Context);
                break;
            }
            ASSERT_TRUE(wait_until([&] { return w.status->text() == running; }));
            EXPECT_EQ(2u, start_calls.size());
            EXPECT_EQ("Brimlode", w.windowTitle());
            EXPECT_TRUE(w.hide_button->isEnabled());
            EXPECT_TRUE(serves_on(proxy_port));
        });
        EXPECT_EQ(1, result);
        EXPECT_EQ(f.retry == retry_by::none ? 0u : 1u, stop_calls.size());
        for (int s : held)
            close(s);
        if (other.pid > 0)
            stop_server_process(other);
    }
}

// With a client connected, the exit asks first; No changes nothing, Yes
// (here through closing the window) stops.
TEST_F(DesktopWindow, ExitWithActiveConnectionsAsksFirst)
{
    int client = -1;
    question_seen first, second;
    int result = run_window([&](status_window& w) {
        ASSERT_TRUE(wait_until([&] { return w.status->text() == running; }));
        client = connect_to("127.0.0.1", proxy_port);
        ASSERT_GE(client, 0);
        ASSERT_TRUE(wait_until([] { return active_connections() == 1; }));

        answer_next_box(first, QMessageBox::No);
        QTest::mouseClick(w.stop_button, Qt::LeftButton);
        ASSERT_TRUE(first.shown);
        EXPECT_EQ("Warning", first.title);
        EXPECT_EQ("There are still active connections.\n\nDo you really want to exit?", first.text);
        EXPECT_EQ(QMessageBox::Question, first.icon);
        EXPECT_EQ(QMessageBox::Yes | QMessageBox::No, first.buttons);
        EXPECT_TRUE(stop_calls.empty());
        EXPECT_EQ(running, w.status->text());
        EXPECT_TRUE(w.isVisible());
        EXPECT_TRUE(w.stop_button->isEnabled());
        EXPECT_TRUE(w.tray->isVisible());
        EXPECT_TRUE(serves_on(proxy_port));
        // The probe of serves_on counts until the server has ended it.
        EXPECT_TRUE(wait_until([] { return active_connections() == 1; }));

        answer_next_box(second, QMessageBox::Yes);
        w.close();
        EXPECT_TRUE(second.shown);
        EXPECT_EQ(1u, stop_calls.size());
        EXPECT_EQ("\nBrimlode is stopped.", w.status->text());
    });
    EXPECT_EQ(1, result);
    EXPECT_EQ(1u, stop_calls.size());
    if (client >= 0) {
        EXPECT_TRUE(closed_without_data(client));
        close(client);
    }
}

// A stop signal is "Stop & Exit" without the question, even while the
// question is open.
TEST_F(DesktopWindow, StopSignalsExitWithoutTheQuestion)
{
    struct signal_case {
        int number;
        bool while_asking;
    } cases[] = {{SIGTERM, false}, {SIGINT, true}, {SIGHUP, false}};
    for (const signal_case& c : cases) {
        SCOPED_TRACE(strsignal(c.number));
        start_calls.clear();
        stop_calls.clear();
        int client = -1;
        question_seen asked;
        QPointer<QTimer> answering;
        int result = run_window([&](status_window& w) {
            ASSERT_TRUE(wait_until([&] { return w.status->text() == running; }));
            client = connect_to("127.0.0.1", proxy_port);
            ASSERT_GE(client, 0);
            ASSERT_TRUE(wait_until([] { return active_connections() == 1; }));
            if (c.while_asking) {
                answering = answer_next_box(asked, QMessageBox::No, [&] { kill(getpid(), c.number); });
                QTest::mouseClick(w.stop_button, Qt::LeftButton);
                EXPECT_TRUE(asked.shown);
            } else {
                // A question would be seen, and answered No.
                answering = answer_next_box(asked, QMessageBox::No);
                kill(getpid(), c.number);
            }
            EXPECT_TRUE(wait_until([] { return stop_calls.size() == 1; }));
            EXPECT_EQ("\nBrimlode is going down, Please wait ...", stop_calls.empty() ? QString() : stop_calls[0].status);
        });
        EXPECT_EQ(1, result);
        EXPECT_EQ(1u, stop_calls.size());
        if (!c.while_asking) {
            EXPECT_FALSE(asked.shown);
        }
        delete answering;
        if (client >= 0)
            close(client);
    }
}

// Hide hides the window where there is a notification area and minimises it
// where there is none; a click on the icon, left or right, brings it back.
TEST_F(DesktopWindow, HideAndTheIconBringItBack)
{
    int result = run_window([&](status_window& w) {
        ASSERT_TRUE(wait_until([&] { return w.status->text() == running; }));
        for (QSystemTrayIcon::ActivationReason click : {QSystemTrayIcon::Trigger, QSystemTrayIcon::Context}) {
            QTest::mouseClick(w.hide_button, Qt::LeftButton);
            if (QSystemTrayIcon::isSystemTrayAvailable())
                EXPECT_FALSE(w.isVisible());
            else
                EXPECT_TRUE(w.isMinimized());
            emit w.tray->activated(click);
            EXPECT_TRUE(w.isVisible());
            EXPECT_FALSE(w.isMinimized());
        }
        // Other clicks do not show the window.
        w.showMinimized();
        emit w.tray->activated(QSystemTrayIcon::DoubleClick);
        EXPECT_TRUE(w.isMinimized());
        EXPECT_EQ(1u, start_calls.size());
    });
    EXPECT_EQ(1, result);
}

// A second start hands over to the first, which comes forward restored; it
// starts nothing of its own.
TEST_F(DesktopWindow, SecondCopyHandsOverToTheFirst)
{
    std::string second = copy_directory(free_port());
    int status = -2;
    int result = run_window([&](status_window& w) {
        ASSERT_TRUE(wait_until([&] { return w.status->text() == running; }));
        w.showMinimized();
        status = ended_with(start_copy(second));
        EXPECT_TRUE(wait_until([&] { return !w.isMinimized(); }));
        EXPECT_TRUE(w.isVisible());
    });
    EXPECT_EQ(1, result);
    EXPECT_EQ(0, status);
    EXPECT_EQ(1u, start_calls.size());
    EXPECT_FALSE(file_exists(second + "Cache/error.log"));
}

// After a failed start the first copy's title says so: a new start is not
// diverted to it, runs its own server and stops cleanly on SIGTERM.
TEST_F(DesktopWindow, AfterAFailedStartANewCopyRunsItsOwn)
{
    int holder = listen_on("0.0.0.0", proxy_port);
    ASSERT_GE(holder, 0);
    uint16_t port = free_port();
    std::string second = copy_directory(port);
    int status = -2;
    int result = run_window([&](status_window& w) {
        ASSERT_TRUE(wait_until([&] { return w.windowTitle() == "Brimlode can't start"; }));
        QProcess* copy = start_copy(second);
        EXPECT_TRUE(wait_until([&] { return serves_on(port); }));
        copy->terminate();
        status = ended_with(copy);
        EXPECT_EQ("Brimlode can't start", w.windowTitle());
    });
    close(holder);
    EXPECT_EQ(1, result);
    EXPECT_EQ(1, status);
    EXPECT_EQ(1u, start_calls.size());
    EXPECT_EQ("Brimlode started.\nBrimlode stopped.\n", access_log_runs(second));
}

// A socket file left by a copy that crashed is nobody: the next copy takes
// the name, and a start after it hands over to it.
TEST_F(DesktopWindow, StaleSocketFileIsTakenOver)
{
    const std::string path = directory + "desktop.socket";
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(stale, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(0, bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address));
    close(stale);
    ASSERT_TRUE(file_exists(path));

    uint16_t port = free_port();
    std::string first = copy_directory(port);
    std::string second = copy_directory(free_port());
    QProcess* first_copy = start_copy(first);
    ASSERT_TRUE(wait_until([&] { return serves_on(port); }));
    EXPECT_EQ(0, ended_with(start_copy(second)));
    EXPECT_FALSE(file_exists(second + "Cache/error.log"));
    first_copy->terminate();
    EXPECT_EQ(1, ended_with(first_copy));
    EXPECT_EQ("Brimlode started.\nBrimlode stopped.\n", access_log_runs(first));
    EXPECT_FALSE(file_exists(path)) << "the name is given back at the end";
}

// A listening Unix socket at name ('@' first: abstract), for a display
// that answers.
int listen_unix(const std::string& name)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, name.data(), name.size());
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    if (name[0] == '@')
        address.sun_path[0] = 0;
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(s, 4) != 0) {
        if (s >= 0)
            close(s);
        return -1;
    }
    return s;
}

// A display is there when QT_QPA_PLATFORM is set, or when DISPLAY or
// WAYLAND_DISPLAY names one that answers; a variable left from an ended
// session is no display.
TEST(DesktopModes, DisplayPresentOnlyWhereOneAnswers)
{
    const char* names[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"};
    std::vector<std::pair<bool, std::string>> saved;
    for (const char* name : names) {
        const char* value = getenv(name);
        saved.emplace_back(value != nullptr, value ? value : "");
        unsetenv(name);
    }
    char pattern[] = "/tmp/brimlode_display_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string runtime = pattern;
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    int x11 = listen_unix("@/tmp/.X11-unix/X97");
    ASSERT_GE(x11, 0) << strerror(errno);
    int wayland = listen_unix(runtime + "/wayland-97");
    ASSERT_GE(wayland, 0) << strerror(errno);

    const std::string wayland_path = runtime + "/wayland-97";
    struct display_case {
        const char* name;
        const char* value;
        bool present;
    };
    const display_case cases[] = {
        {"QT_QPA_PLATFORM", "offscreen", true},
        {"QT_QPA_PLATFORM", "", false},
        {"DISPLAY", ":97", true},
        {"DISPLAY", ":97.0", true},
        {"DISPLAY", "unix:97", true},
        {"DISPLAY", ":96", false},          // nobody listens
        {"DISPLAY", ":x", false},
        {"DISPLAY", "", false},
        {"DISPLAY", "far.example:0", true},  // over the network: Qt will find out
        {"WAYLAND_DISPLAY", "wayland-97", true},
        {"WAYLAND_DISPLAY", "wayland-96", false},
        {"WAYLAND_DISPLAY", wayland_path.c_str(), true},
    };
    EXPECT_FALSE(display_present());
    for (const display_case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        setenv(c.name, c.value, 1);
        EXPECT_EQ(c.present, display_present());
        unsetenv(c.name);
    }
    close(x11);
    close(wayland);
    std::filesystem::remove_all(runtime);
    for (size_t i = 0; i < saved.size(); ++i)
        if (saved[i].first)
            setenv(names[i], saved[i].second.c_str(), 1);
}

TEST(DesktopModes, MessageBoxOfAStartThatGoesNoFurther)
{
    question_seen seen;
    answer_next_box(seen, QMessageBox::Ok);
    show_message_box(service_running_text());
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ("Brimlode is already running as a service.\n\nUse systemctl to control Brimlode.", seen.text);
    EXPECT_EQ("Brimlode", seen.title);
    EXPECT_EQ(QMessageBox::Critical, seen.icon);
    EXPECT_EQ(QMessageBox::Ok, seen.buttons);
}

// The kept icon files are what the generator draws, and each is a picture of
// its size.
TEST(DesktopIcons, KeptFilesAreTheGeneratorsAndLoad)
{
    char pattern[] = "/tmp/icongen-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    std::string out = pattern;
    QProcess generator;
    generator.setStandardOutputFile(QProcess::nullDevice());
    generator.start(QStringLiteral(ICONGEN_BINARY), {QString::fromStdString(out)});
    ASSERT_TRUE(generator.waitForFinished(30000));
    ASSERT_EQ(0, generator.exitCode());
    struct kept {
        const char* name;
        int size;
    } files[] = {{"large_32.png", 32}, {"large_48.png", 48}, {"small_16.png", 16}};
    for (const kept& file : files) {
        SCOPED_TRACE(file.name);
        std::string bytes = read_file(std::string(DESKTOP_ICONS_DIR) + "/" + file.name);
        EXPECT_TRUE(bytes == read_file(out + "/" + file.name)) << "regenerate with tools/icongen";
        QPixmap picture;
        ASSERT_TRUE(picture.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<uint>(bytes.size())));
        EXPECT_EQ(QSize(file.size, file.size), picture.size());
        EXPECT_TRUE(picture.hasAlphaChannel());
    }
    std::filesystem::remove_all(out);
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Before Qt starts any thread: the namespace is the whole process's.
    if (!GTEST_FLAG_GET(list_tests)) {
        in_private_network = enter_private_network();
        if (!in_private_network)
            fprintf(stderr, "No private network namespace (needs root): the window tests are skipped.\n");
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
