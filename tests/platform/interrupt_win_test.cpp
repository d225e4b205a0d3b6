/*
 * Ctrl-C is raised as a console event for the processes sharing this console, and a handler
 * returning TRUE keeps it from ending the runner.
 */
#include <windows.h>

#include <stdlib.h>

#include "interrupt_test.h"

namespace talvex::testing {
namespace {

BOOL WINAPI let_interrupt_pass(DWORD) { return TRUE; }

}  // namespace

void let_interrupts_pass_the_runner() { SetConsoleCtrlHandler(let_interrupt_pass, TRUE); }

void interrupt_self() { GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0); }

void set_environment_variable(const char* name, const std::string& value) {
  _putenv_s(name, value.c_str());
}

}  // namespace talvex::testing
