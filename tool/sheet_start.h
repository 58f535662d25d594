// BLConf's window path, in order: one instance (a second start brings the
// first sheet forward and ends), the dial-up probe, load, the write test,
// load again, the sheet, and on OK the save.
#pragma once

#include <QString>

class QWidget;

// The name of the local socket through which a second start finds the first.
QString instance_socket_name();

// Runs the sequence with the configuration file of program_dir (ending in
// "/"); a QApplication must exist. Answers the exit status.
int run_sheet_program(const char* program_dir);

// The sheet while it is shown, for the instance hand-over; none otherwise.
QWidget* shown_sheet();
