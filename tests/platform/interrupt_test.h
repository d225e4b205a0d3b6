#pragma once

#include <string>

namespace talvex::testing {

// The system calls behind the interrupt test (interrupt_test.cpp), one file per system like
// the sources.

// Makes the test runner that waits for a death test's child outlive a Ctrl-C sent to the whole
// console (Windows delivers it to every program there); nothing to do elsewhere.
void let_interrupts_pass_the_runner();
// What Ctrl-C in the terminal does to this process.
void interrupt_self();
// Sets an environment variable of this process (to the empty text to clear it), which a death
// test's child, started anew, inherits.
void set_environment_variable(const char* name, const std::string& value);

}  // namespace talvex::testing
