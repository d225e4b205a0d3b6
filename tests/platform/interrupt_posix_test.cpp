/*
 * On POSIX the interrupt is a SIGINT the process sends itself, and setting a variable replaces any
 * earlier value.
 */
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "interrupt_test.h"

namespace talvex::testing {

void let_interrupts_pass_the_runner() {}

void interrupt_self() { kill(getpid(), SIGINT); }

void set_environment_variable(const char* name, const std::string& value) {
  setenv(name, value.c_str(), 1);
}

}  // namespace talvex::testing
