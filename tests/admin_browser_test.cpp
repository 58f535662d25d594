// The administration pages in a real browser: headless Chromium uses the
// server as its proxy, loads the pages and their images, and answers the
// "admin" challenge with the credentials of the URL.
#include "tests/support/network_test.h"
#include "tests/support/test_ports.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr const char browser_program[] = "/usr/bin/chromium";

struct image_size {
    const char* path;
    int width;
    int height;
};

constexpr image_size image_sizes[] = {
    {"/admin/images/index.gif", 25, 18},       {"/admin/images/menu.gif", 25, 18},
    {"/admin/images/text.gif", 25, 18},        {"/admin/images/binary.gif", 25, 18},
    {"/admin/images/sound.gif", 25, 18},       {"/admin/images/movie.gif", 25, 18},
    {"/admin/images/image.gif", 25, 18},       {"/admin/images/unknown.gif", 25, 18},
    {"/admin/images/diropen.gif", 25, 18},     {"/admin/images/find.gif", 25, 18},
    {"/admin/images/bgftp.gif", 60, 51},       {"/admin/images/bggopher.gif", 124, 53},
    {"/admin/images/background.gif", 62, 53},  {"/admin/images/logo.gif", 238, 130},
    {"/admin/images/dial.gif", 206, 46},       {"/admin/images/conf.gif", 206, 46},
    {"/admin/images/content.gif", 206, 46},    {"/admin/images/stat.gif", 206, 46},
    {"/admin/images/status.gif", 206, 46},     {"/admin/images/logs.gif", 206, 46},
    {"/admin/images/qinfo.gif", 206, 46},
};

class AdminBrowser : public NetworkTest {
protected:
    void SetUp() override
    {
        if (access(browser_program, X_OK) != 0)
            GTEST_SKIP() << "needs Chromium (" << browser_program << ")";
        NetworkTest::SetUp();
        if (IsSkipped())
            return;
        config_record config = default_config();
        snprintf(config.admin_user, sizeof config.admin_user, "%s", "boss");
        snprintf(config.admin_password, sizeof config.admin_password, "%s", "s3cret");
        write_config(server.directory, config);
        ASSERT_TRUE(start_server_process(server)) << server_errors(server);
    }

    // Runs the browser with a profile of its own in the program directory
    // and answers what it printed; its messages go to browser.log there.
    std::string run_browser(const std::vector<std::string>& arguments)
    {
        std::string profile = server.directory + "profile-" + std::to_string(++runs);
        std::vector<std::string> words = {
            browser_program, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + profile, "--proxy-server=http://127.0.0.1:" + std::to_string(proxy_port),
            // Without this, names of this machine would bypass the proxy.
            "--proxy-bypass-list=<-loopback>"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        std::string log = server.directory + "browser.log";
        // Its home is the program directory too, so that nothing of it stays.
        std::vector<std::string> variables = {"HOME=" + server.directory};
        for (char** e = environ; *e != nullptr; ++e)
            if (strncmp(*e, "HOME=", 5) != 0)
                variables.push_back(*e);
        std::vector<char*> envp;
        for (std::string& v : variables)
            envp.push_back(v.data());
        envp.push_back(nullptr);

        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return "(no pipe)";
        pid_t pid = fork();
        if (pid < 0) {
            close(out[0]);
            close(out[1]);
            return "(no fork)";
        }
        if (pid == 0) {
            setpgid(0, 0);
            dup2(out[1], 1);
            int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (err >= 0)
                dup2(err, 2);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(out[1]);
        std::string output;
        // A safety limit against a browser that hangs, far above a normal run.
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        char buffer[65536];
        for (;;) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 200) > 0) {
                ssize_t n = read(out[0], buffer, sizeof buffer);
                if (n <= 0)
                    break;
                output.append(buffer, static_cast<size_t>(n));
            } else if (std::chrono::steady_clock::now() > give_up) {
                kill(-pid, SIGKILL);
                output += "(browser killed after 60 s)";
                break;
            }
        }
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        return output;
    }

    int runs = 0;
};

// Percent-encodes everything but letters and digits, for a data: URL.
std::string data_url(const std::string& html)
{
    std::string url = "data:text/html,";
    for (unsigned char c : html) {
        char escape[4];
        if (isalnum(c)) {
            url += static_cast<char>(c);
        } else {
            snprintf(escape, sizeof escape, "%%%02X", c);
            url += escape;
        }
    }
    return url;
}

std::string between(const std::string& text, const std::string& begin, const std::string& end)
{
    size_t b = text.find(begin);
    if (b == std::string::npos)
        return "";
    b += begin.size();
    size_t e = text.find(end, b);
    return e == std::string::npos ? "" : text.substr(b, e - b);
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST_F(AdminBrowser, EveryImageLoadsWithoutCredentials)
{
    // A page of all images through the proxy, whose script reports the size
    // each one decoded to (0 for a broken image) once all have loaded.
    std::string html = "<body>";
    std::set<std::string> expected;
    for (const image_size& image : image_sizes) {
        html += "<img src=\"http://localhost" + std::string(image.path) + "\">";
        expected.insert(std::string(image.path) + " " + std::to_string(image.width) + "x"
                        + std::to_string(image.height));
    }
    html += "<pre id=\"sizes\"></pre><script>onload = function() { var t = ''; "
            "for (var i of document.images) t += new URL(i.src).pathname + ' ' + i.naturalWidth + 'x' + "
            "i.naturalHeight + '\\n'; document.getElementById('sizes').textContent = t; };</script>";
    std::string dom = run_browser({"--dump-dom", data_url(html)});

    std::set<std::string> loaded;
    std::string sizes = between(dom, "<pre id=\"sizes\">", "</pre>");
    for (size_t start = 0, end; (end = sizes.find('\n', start)) != std::string::npos; start = end + 1)
        loaded.insert(sizes.substr(start, end - start));
    EXPECT_EQ(expected, loaded) << dom;
}

TEST_F(AdminBrowser, MenuLoadsAndProtectedPagesTakeTheCredentialsOfTheUrl)
{
    std::string menu = run_browser({"--dump-dom", "http://localhost/admin"});
    EXPECT_TRUE(contains(menu, "<a href=\"/admin/status\"><img border=\"0\" src=\"/admin/images/status.gif\"></a>"))
        << menu;

    std::string status = run_browser({"--dump-dom", "http://boss:s3cret@localhost/admin/status"});
    EXPECT_TRUE(contains(status, "<b>Active Connections</b>")) << status;
    // The page leaves out the connection that asks for it; how many others
    // the browser holds open meanwhile (a favicon, a preconnect) is its own
    // affair, so only the row is looked for here.
    EXPECT_TRUE(contains(status, "Total Connections : <b>")) << status;

    std::string configuration = run_browser({"--dump-dom", "http://boss:s3cret@localhost/admin/configuration"});
    EXPECT_TRUE(contains(configuration, "<h2>Configuration</h2>")) << configuration;
    EXPECT_TRUE(contains(configuration, "Port : <b>3128</b>")) << configuration;

    for (const char* url : {"http://localhost/admin/status", "http://boss:wrong@localhost/admin/status"}) {
        std::string refused = run_browser({"--dump-dom", url});
        EXPECT_FALSE(contains(refused, "Active Connections")) << url << "\n" << refused;
    }

    // For a look by eye (kept with the program directory when a test fails).
    std::string shot = server.directory + "menu.png";
    run_browser({"--screenshot=" + shot, "--window-size=800,600", "http://localhost/admin"});
    EXPECT_EQ("\x89PNG", read_file(shot).substr(0, 4));
}

}  // namespace
