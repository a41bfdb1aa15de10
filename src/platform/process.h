// Process end, as a seam.
//
// process_end runs the end-of-process actions that the platform registered
// (the host serial device drains its output, puts its original settings back
// and closes), flushes the console and ends the process. Tests set a catcher:
// then the actions run and the catcher is called instead of ending the
// process; it must not return (it throws).
#pragma once

#include <functional>

namespace keytimer::platform {

// Opens /dev/null on each of the standard streams 0, 1 and 2 that is closed
// (as some launchers start daemons, `>&- 2>&-`), before the program opens
// anything: a descriptor of its own would otherwise take the number, and the
// console's messages would go into it.
void open_closed_standard_streams();

// Gives the host back the heap's free pages, wherever they are in it. A
// reload frees the tables and texts it replaced after the new ones are made
// beside them: the allocator keeps those pages, and a timer read again and
// again would hold more each time.
void give_back_free_memory();

// Ends the process with the status.
[[noreturn]] void process_end(int status);

// Registers an action that process_end runs once, the most recent first.
void at_process_end(std::function<void()> action);

// Test seam: a catcher that must throw. nullptr puts back the real end.
using process_end_catcher = void (*)(int status);
void set_process_end_catcher(process_end_catcher catcher);

}  // namespace keytimer::platform
