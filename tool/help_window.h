// The tool's help: "BLConf.hlp" (an HTML document) beside the program, shown
// at a topic's anchor in a window of the tool's own.
#pragma once

class QWidget;

// The one help window, created on first use, showing the topic; anchors are
// the page or dialog caption in lower case with dashes ("time-to-live").
void open_help(QWidget* parent, const char* anchor);
