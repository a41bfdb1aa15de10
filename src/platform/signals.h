// Signals: Ctrl-C, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1 (a reload) and
// SIGWINCH (the terminal resized: its width is read again), taken in the
// loop; SIGUSR2 and SIGALRM, which nobody should send the program, end it
// as SIGQUIT does.
//
// install_signal_handlers blocks the eight signals and opens a signalfd for
// them: they arrive as readable bytes in the one loop (platform/loop.h),
// which handles them there, in ordinary code, between two steps of the
// program. No handler runs asynchronously and no thread waits for them.
// SIGPIPE is ignored: a console that went away fails its writes instead of
// ending the program past its exit path. SIGXFSZ (a file-size limit,
// ulimit -f) is ignored too: the write that passes the limit fails with EFBIG
// and the program reports it with the file's name.
#pragma once

namespace keytimer::platform {

// Blocks the signals, opens the signalfd, ignores SIGPIPE and SIGXFSZ.
// Returns false when the signalfd cannot be had (errno tells why).
bool install_signal_handlers();

// The signalfd, or -1 before the install.
int signal_fd();

// The signal's name as kill -l gives it with its SIG ("SIGTERM"), or "signal N".
const char* signal_name(int sig);

// Puts back the signal mask and the dispositions that the first install
// found, and closes the signalfd (tests).
void remove_signal_handlers();

}  // namespace keytimer::platform
