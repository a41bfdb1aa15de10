// The control socket of a running timer, and its client.
//
// Principles of operation
//
// A timer run listens on a Unix stream socket named after its device, so
// that --status, --send, --reload, --verify and -save reach the unit
// through the timer that holds it. The socket lies in the first folder of:
//
//   $RUNTIME_DIRECTORY (systemd sets it for RuntimeDirectory=),
//   $XDG_RUNTIME_DIR/keytimer,
//   /run/keytimer,
//
// and is called DEVICE.sock: the device's path (links followed) without
// "/dev/", each "/" as "-" ("/dev/ttyUSB0" is "ttyUSB0.sock"; a "-" in it
// as \x2d, platform::device_file_name). A client tries
// the same folders in the same order, then each folder of /run/keytimer (a
// service instance's RuntimeDirectory=keytimer/NAME), and takes the first
// socket that answers. The socket has mode 0660; a peer is served only when its
// credentials (SO_PEERCRED) show root, the timer's own user, or a member of
// the socket's group; any other gets one line saying so. A socket that no
// timer listens on (a timer that was killed) is replaced; the socket is
// removed on every end of the run (the exit path).
//
// The protocol is lines of text. The client sends one request line:
//
//   status [N]     the timer's state and its next N firings (default 5)
//   send WORD      fire one key code (a dictionary name stands for its code)
//   reload         read the schedule and the dictionary again
//   verify [KEY]   read the unit's keys (all, or KEY) for a --verify
//   save [KEY]     read the unit's keys (all, or KEY) for a -save
//
// and the timer answers with lines, each beginning with the stream it
// would have gone to in a direct run:
//
//   out TEXT       a line of the standard output
//   err TEXT       a line of the error stream
//   data K LINE    (verify) a key the unit holds, as a save writes its data line
//   data TEXT      (save) a line of the key data file: "/r K", then the
//                  key's data line, for each key read
//   stop TEXT      (save) where and why the reading stopped
//   alive          the timer is there: once a second while the request
//                  waits for its turn or is carried out (a client ignores it)
//   status N       the last line: the request's exit status
//
// The loop (platform/loop.h) accepts clients and reads their requests while
// the program waits; a request is carried out only where the timer serves them
// (serve_requests, between two firings), one at a time, with the console
// sending what it prints to the client.
//
// No client holds the timer up. What is sent to a client goes into its own
// buffer, and the loop writes it as the client reads, without ever waiting
// for it; a request whose work is long goes on in slices (its handler
// returns MORE), each offered again once its client has read what came
// before, so that the work of a client that does not read stops where it
// is. The timer keeps at most MAX_CLIENTS clients at once: one more gets one
// line saying so and is closed. A client is dropped (its request's work
// stops with it) when it went away, when it sent no whole request line
// within IDLE_S seconds of connecting (it hears so, if it reads), when what
// waits for it grows past MAX_OUTPUT bytes, and when it read nothing of what
// waits for it for IDLE_S seconds.
//
// The client gives up on a timer that does not answer (a stopped process):
// when no byte came for ANSWER_WAIT_S seconds, which the alive lines of a
// timer that runs never let pass, or when the socket takes no connection
// for as long (its queue is full).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/console.h"

namespace keytimer::platform {

// The file name of the device's socket ("ttyUSB0.sock").
std::string socket_name_of(const std::string& device_path);
// The folders the socket may lie in, in the order above, from the
// environment.
std::vector<std::string> socket_folders();

constexpr std::size_t MAX_CLIENTS = 32;
constexpr int IDLE_S = 5;
constexpr std::size_t MAX_OUTPUT = 256 * 1024;
// A request's work in slices waits while more than this waits for its
// client.
constexpr std::size_t OUTPUT_WAITS_AT = 16 * 1024;
constexpr int ALIVE_S = 1;
constexpr int ANSWER_WAIT_S = 3;

// Starts listening for the device (once; a second call does nothing). On a
// failure one warning line is printed and the timer runs without a socket:
// false. The socket goes at process end.
bool listen_control_socket(const std::string& device_path);
// The socket's path while it listens, else "".
const std::string& control_socket_path();
// Stops listening, removes the socket and drops every client (tests, and
// the exit path).
void close_control_socket();

// The socket registers its listener and its clients with the loop
// (platform/loop.h), and a deadline for the clients' times (the idle ones
// dropped, the alive lines): it accepts clients and reads their requests
// while the program waits, wherever it waits. The listener hears when a
// request became ready to be served, or the work of one can go on (the
// timer ends its wait then); nullptr: none.
void set_request_listener(void (*listener)());
// True when the work of a request goes on (MORE) and its client has room:
// the timer's waits between firings then only look and return.
bool request_work_waits();

// A request as the timer sees it.
struct control_request {
  std::string line;   // the request line without its line end
  bool told = false;  // set by the handler once it told the client it waits
  // A request carried out in steps between firings (a save, a verify): the
  // handler's place, kept while it is offered again (the key it goes on
  // with), and the firing it last stepped aside for.
  int step = 0;
  std::int64_t aside_for = 0;
  // The rest of the request's work, when the handler left it to go on in
  // slices; the handler calls it when the request is offered again.
  std::function<int()> more;
};
// What a handler does with a request: its exit status (>= 0, the request is
// answered and closed), LATER (it stays and is offered again at the timer's
// next turn), or MORE (its work goes on: it is offered again as soon as its
// client has read what came before).
constexpr int LATER = -1;
constexpr int MORE = -2;
using request_handler = std::function<int(control_request&)>;

// True when a request is ready.
bool request_pending();
// Offers each ready request to the handler, oldest first, with the console
// sending what is printed to that request's client. A request whose client
// went away is dropped. Not re-entered: a call made while a request is being
// served does nothing.
void serve_requests(const request_handler& handler);
// True while a request is being served (its console is the client's).
bool serving_request();
// True when more than OUTPUT_WAITS_AT bytes wait for the client being
// served: work in slices returns MORE.
bool request_output_waits();
// Sends "status N" to the client being served, if any, and puts back the
// console: the program ends meanwhile (the exit path calls it).
void abandon_request(int status);

// The client. Connects to the running timer of the device; -1 when none
// answers. *pid is the timer's process (SO_PEERCRED). A socket this user may
// not reach is put in *refused ("PATH: Permission denied"), when it is empty,
// with a second line after it that says who may ask (from the socket's owner,
// group and mode) and how; so is one whose timer takes no connection for
// ANSWER_WAIT_S seconds.
int connect_control_socket(const std::string& device_path, pid_t* pid, std::string* refused);
// That line for a socket at `path` of the owner and group named, which lets
// the group in when group_may (its mode), asked by the user `asker`: who may
// ask, and how this user can (for a service instance's socket, how the
// instance opens it to a group).
std::string who_may_ask(const std::string& path, const std::string& owner, const std::string& group,
                        bool group_may, unsigned asker);
// The answer's other lines ("data TEXT", "stop TEXT"), as the kind and the
// text; false ends the request: the connection is closed, and the timer
// stops what it does for it.
using answer_handler = std::function<bool(const std::string& kind, const std::string& text)>;
// Sends the request line and prints the answer (out lines on the standard
// output, err lines on the error stream) until the status line, whose
// status it returns; the other lines go to on_line, when given. It waits in
// the loop (platform/loop.h), the socket registered there. Ctrl-C
// opens the prompt as in a direct run (the answer that comes meanwhile waits
// until it is closed; "y" ends the program with the abort status); a signal
// that ends the program ends the wait too (the signals' handling,
// platform/signals.h). A
// socket that closes before the status line gives 1, with a line saying so;
// on_line's false gives 1 without one. A timer that sends nothing for
// ANSWER_WAIT_S seconds gives 1, with a line naming it and its socket.
int run_request(int fd, const std::string& line, const answer_handler& on_line = nullptr);
// Sends a line of the answer ("data TEXT") to the client being served.
// False when there is none, or once it went away or stopped reading.
bool send_request_line(const std::string& line);
// A line on the timer's own error stream while a request is served (its
// journal), not the client's; with `stream` 1 on its standard output.
void tell_timer(const std::string& line, int stream = 2);
// The timer's own console while a request is served (the current one
// otherwise).
console& timer_console();
// Closes a client's connection without a request.
void close_client(int fd);

// What the host knows of the holder `pid`: "a keytimer timer, pid 1234
// (keytimer@ttyUSB0.service)", the unit read from /proc/PID/cgroup when a
// service manager runs it.
std::string describe_holder(pid_t pid);
// The service manager's unit of `pid` ("keytimer@ttyUSB0.service"), or "".
std::string holder_unit(pid_t pid);
// The process that holds the device's lock (the flock a timer takes), read
// from /proc/locks without opening the device; 0 when none holds it.
pid_t device_lock_holder(const std::string& device_path);
// The program name of `pid` (/proc/PID/comm: "keytimer"), or "".
std::string program_of(pid_t pid);

}  // namespace keytimer::platform
