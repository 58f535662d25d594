/*
 * Builds and shows a single help window. It has a topic list read from BLConf.cnt beside the
 * program and a text browser showing BLConf.hlp as HTML. open_help reuses the window held in a
 * QPointer, and rebuilds it when the window it should belong to has changed. It then selects the
 * topic with the wanted anchor, which scrolls the text through the currentItemChanged connection.
 * An anchor not in the list is scrolled to directly, with no topic selected.
 */
#include "tool/help_window.h"

#include "config/config.h"

#include <QFile>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPointer>
#include <QTextBrowser>

namespace {

// A contents file is a short list; anything beyond this is not ours.
constexpr int topic_limit = 200;
// 4 << 20 is 4,194,304 bytes; read() stops there, so a larger file is shown cut off.
constexpr qint64 help_file_limit = 4 << 20;

// Becomes null by itself when the window is deleted, either here or with its owner, and then the
// next call builds a new one.
QPointer<QWidget> help_window;

QString beside_program(const char* name)
{
    // When program_directory reports nothing (0 or less), the result is an empty string, so the
    // file opens fail and the missing-file texts apply.
    char directory[4096];
    if (program_directory(directory, sizeof directory) <= 0)
        return QString();
    // The name is appended with no separator added.
    return QString::fromLocal8Bit(directory) + name;
}

// "title=anchor" per line; lines without both halves are skipped.
void load_topics(QListWidget* topics)
{
    QFile file(beside_program("BLConf.cnt"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Stops at topic_limit items even if the file goes on.
    while (topics->count() < topic_limit && !file.atEnd()) {
        QString line = QString::fromUtf8(file.readLine(1024)).trimmed();
        qsizetype equals = line.indexOf('=');
        // equals is -1 with no '=' and 0 with an empty title; equals at the last position means an
        // empty anchor. For "Time To Live = time-to-live", the title is "Time To Live" and the
        // anchor is "time-to-live".
        if (equals <= 0 || equals == line.size() - 1)
            continue;
        auto* item = new QListWidgetItem(line.left(equals).trimmed(), topics);
        item->setData(Qt::UserRole, line.mid(equals + 1).trimmed());
    }
}

QWidget* make_help_window(QWidget* owner)
{
    auto* window = new QWidget(owner, Qt::Window);
    window->setObjectName("help");
    window->setWindowTitle("Brimlode Configuration Help");
    window->resize(720, 480);

    auto* topics = new QListWidget(window);
    topics->setObjectName("help-topics");
    topics->setMaximumWidth(200);
    load_topics(topics);

    auto* text = new QTextBrowser(window);
    text->setObjectName("help-text");
    // Links are not handed to outside programs; only anchors inside the document are followed.
    text->setOpenExternalLinks(false);
    QFile file(beside_program("BLConf.hlp"));
    if (file.open(QIODevice::ReadOnly))
        text->setHtml(QString::fromUtf8(file.read(help_file_limit)));  // HTML whatever its name says
    else
        text->setPlainText("The help file BLConf.hlp is missing beside the program (" + file.fileName() + ").");

    // A null item comes from setCurrentRow(-1) in open_help, which is why the check is there.
    QObject::connect(topics, &QListWidget::currentItemChanged, text, [text](QListWidgetItem* item) {
        if (item)
            text->scrollToAnchor(item->data(Qt::UserRole).toString());
    });

    auto* layout = new QHBoxLayout(window);
    layout->addWidget(topics);
    layout->addWidget(text, 1);
    return window;
}

}  // namespace

void open_help(QWidget* parent, const char* anchor)
{
    // The owner is the parent's top-level window, and the help window is made a child of it.
    QWidget* owner = parent ? parent->window() : nullptr;
    // A child window of whatever is modal now, or it could not be used.
    if (help_window && help_window->parentWidget() != owner)
        delete help_window;
    if (!help_window)
        help_window = make_help_window(owner);

    // Both children are found by the object names given in make_help_window.
    auto* topics = help_window->findChild<QListWidget*>("help-topics");
    auto* text = help_window->findChild<QTextBrowser*>("help-text");
    QString wanted = QString::fromLatin1(anchor);
    bool listed = false;
    for (int i = 0; i < topics->count(); ++i)
        if (topics->item(i)->data(Qt::UserRole).toString() == wanted) {
            // Selecting the row fires currentItemChanged, whose handler scrolls the text, so no
            // scroll is needed here.
            topics->setCurrentRow(i);  // scrolls the text there
            listed = true;
            break;
        }
    if (!listed) {
        // Clearing the current row means a topic left selected from an earlier call does not show
        // as the one being read. The text is then scrolled to the anchor by hand.
        topics->setCurrentRow(-1);
        text->scrollToAnchor(wanted);
    }
    help_window->show();
    // show alone leaves an already open window behind others; raise brings it to the front.
    help_window->raise();
}
