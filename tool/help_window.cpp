#include "tool/help_window.h"

#include "config/config.h"

#include <QFile>
#include <QPointer>
#include <QTextBrowser>

namespace {

QPointer<QTextBrowser> help_browser;

}  // namespace

void open_help(QWidget* parent, const char* anchor)
{
    QWidget* owner = parent ? parent->window() : nullptr;
    // A child window of whatever is modal now, or it could not be used.
    if (help_browser && help_browser->parentWidget() != owner) {
        delete help_browser;
    }
    if (!help_browser) {
        help_browser = new QTextBrowser(owner);
        help_browser->setObjectName("help");
        help_browser->setWindowFlag(Qt::Window);
        help_browser->setWindowTitle("Brimlode Configuration Help");
        help_browser->setOpenExternalLinks(false);
        help_browser->resize(560, 480);
    }
    char directory[4096];
    QString path;
    if (program_directory(directory, sizeof directory) > 0)
        path = QString::fromLocal8Bit(directory) + "BLConf.hlp";
    QFile file(path);
    if (!path.isEmpty() && file.open(QIODevice::ReadOnly)) {
        // An HTML document whatever its name says.
        help_browser->setHtml(QString::fromUtf8(file.read(4 << 20)));
        help_browser->scrollToAnchor(QString::fromLatin1(anchor));
    } else {
        help_browser->setPlainText("The help file BLConf.hlp is missing beside the program (" +
                                   path + ").");
    }
    help_browser->show();
    help_browser->raise();
}
