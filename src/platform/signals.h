// Signals: Ctrl-C, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1 (a reload) and
// SIGWINCH (the terminal resized: its width is read again), taken in the
// loop; SIGUSR2 and SIGALRM, which nobody should send the program, end it
// as SIGQUIT does.
//
// install_signal_handlers blocks the eight signals and opens a signalfd for
// them, which it registers with the one loop (platform/loop.h): they arrive
// as readable bytes there, one a turn of the loop, and are handled in
// ordinary code, between two steps of the program. No handler runs
// asynchronously and no thread waits for them. The loop's signal handler is
// the handling below (take_program_signal). SIGPIPE is ignored: a console
// that went away fails its writes instead of ending the program past its
// exit path. SIGXFSZ (a file-size limit, ulimit -f) is ignored too: the
// write that passes the limit fails with EFBIG and the program reports it
// with the file's name.
//
// The handling. SIGUSR1 asks the timer for a reload (take_reload_signal),
// which the timer carries out between firings; it also ends a wait that may
// be ended early (platform/loop.h, end_wait). SIGWINCH (the terminal
// resized) has the console read its width again. SIGTERM, SIGHUP and
// SIGQUIT print "main: ended by SIGTERM" (the signal's name) on the error
// stream and end the program through the exit path at once, whatever the
// program was doing (SIGTERM and SIGHUP as a stop, end::stop_signal;
// SIGQUIT with status 1). SIGINT (Ctrl-C) opens the prompt: "\nAbort (Y/N)? "
// on the standard output, and from then on the console's input is watched
// in the loop and read one byte at a time, as the prompt's "%1s" did: blanks
// and line ends are passed over; "y" or "Y" ends the program through the
// exit path with the abort status (set_abort_status: 0 for the timer, 1 for
// a job); any other character, or the end of the input, closes the prompt
// and the program goes on where it was. (A terminal gives the answer when
// Enter is pressed.) While the prompt is open a job's work is held (the
// loop's hold, platform/loop.h): its waits return neither their deadline nor
// room on the line, but the line is still read (the caller reads and waits
// again while prompt_holds_work()), and the signals that end the program
// still end it. The timer's work is not held (set_prompt_holds_work(false)
// while it runs): it goes on firing on the second while the prompt waits for
// its answer. A second Ctrl-C while the prompt is open prints the prompt
// again; the prompt still takes one answer. A console that never waits (a
// test's, input_fd -1) answers at the beginning of the loop's next turn.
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

// The handling above, as the loop's signal handler.
void take_program_signal(int sig);

// SIGUSR1 asks for a reload: true once since the last call.
bool take_reload_signal();
// What the handling does with SIGUSR1 (a test's clock takes it so too).
void ask_reload();

// True while the Ctrl-C prompt is open.
bool prompt_open();
// True while the open prompt holds the program's work (a job's; not the
// timer's).
bool prompt_holds_work();
// Whether an open prompt holds the work (true unless set); returns what it
// was, for the caller to put back.
bool set_prompt_holds_work(bool holds);
// The exit status of the prompt answered "y" or "Y" (0 unless set).
void set_abort_status(int status);
int abort_status();
// What the run says before the prompt answered "y" or a signal ends it (the
// save or load it cut short; `why` is "Ctrl-C" or the signal's name); none
// unless set. The start-up hands it over once.
void set_abort_note(void (*note)(const char* why));

// The prompt's state, as the loop drives it (tests drive it too).
enum class prompt_step { still_open, resume, abort };
// Prints the prompt and opens it unless it is open; false when it was open.
bool open_prompt();
// One byte of the console's input, or -1 for its end; closes the prompt
// unless the answer is still to come.
prompt_step prompt_input(int byte);
// Closes the prompt without an answer (tests).
void close_prompt();
// What the loop does with one byte of the console's input while the prompt
// is open (-1: its end): on "y" or "Y", the exit path with the abort status.
void answer_prompt(int byte);
// What the handling does with SIGTERM, SIGHUP or SIGQUIT: "main: ended by
// SIGTERM" on the error stream, then the exit path: SIGTERM and SIGHUP ask
// for the stop (systemctl stop, a closed terminal), an end that is no failure
// (platform/exit_path.h); SIGQUIT (Ctrl-\) is the user's abort, status 1.
[[noreturn]] void end_by_signal(int sig);

}  // namespace keytimer::platform
