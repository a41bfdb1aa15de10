// Signals: Ctrl-C, SIGTERM, SIGHUP and SIGQUIT, handled in ordinary code.
//
// The handlers only write the signal number to a self-pipe. A thread of its
// own reads the pipe and runs the program's reaction there: for SIGINT the
// interrupt action (the "Abort (Y/N)?" prompt), for SIGTERM, SIGHUP and
// SIGQUIT (Ctrl-\, which would dump core with the line left as set) the
// terminate action (the exit path). While the interrupt action runs, the
// prompt is open: the main program's work waits (its clock readings and its
// sends block in wait_while_prompt_open), as it did when the handler ran in
// its place. A further Ctrl-C while the prompt is open prompts again after it.
// SIGPIPE is ignored: a console that went away fails its writes instead of
// ending the program past its exit path. SIGXFSZ (a file-size limit,
// ulimit -f) is ignored too: the write that passes the limit fails with EFBIG
// and the program reports it with the file's name.
#pragma once

namespace keytimer::platform {

// Installs the handlers and starts the signal thread. Returns false when the
// SIGINT handler cannot be installed (errno tells why). The terminate action
// is given the signal's number.
bool install_signal_handlers(void (*on_interrupt)(), void (*on_terminate)(int sig));

// The signal's name as kill -l gives it with its SIG ("SIGTERM"), or "signal N".
const char* signal_name(int sig);

// Puts back the dispositions that the first install found and forgets the
// actions (tests; the signal thread stays, with nothing to do).
void remove_signal_handlers();

// Blocks while the interrupt action runs; returns at once otherwise, and at
// once on the signal thread itself.
void wait_while_prompt_open();

}  // namespace keytimer::platform
