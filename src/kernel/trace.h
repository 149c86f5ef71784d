// Kernel-internal side of message tracing: the trace flags, the start-up and
// the switch, breaks, and the seams through which a break reaches the
// application and the debugging aids.
#pragma once

#include <atomic>
#include <cstdint>

#include "kiv/trace.h"
#include "kiv/types.h"

namespace kiv {

// ---- trace state ------------------------------------------------------------------------------------
// Process-wide flags, plain stores. trace_enabled is the debugger's switch:
// the application turns it with trace_setenabled, which also puts the tracing
// functions into the outlet sends (or takes them out). The others change
// while a chain is traced.
extern std::atomic<uint8_t> trace_enabled;
extern std::atomic<uint8_t> trace_inbreak;
extern std::atomic<uint8_t> trace_stepping;
extern std::atomic<uint8_t> trace_finishing;
extern std::atomic<uint8_t> trace_unwinding;

// ---- start-up -----------------------------------------------------------------------------------------
// Defines and registers "msg_stack" and "msg_stack_node" in "nobox" (with the
// node attributes), makes the thread table and binds "__MSG_STACK_CURRENT__".
// Idempotent. Start-up slot: the message-stack class initialiser
// (`msg_stack_classinit`, first stage).
void msg_stack_classinit();
// msg_stack_classinit, then installs the tracing functions into the outlet
// sends' hook (outlet_trace_hooks, while tracing is on) and the break test
// into the scheduler's seam (trace_inbreak). Idempotent; hooks are
// (re)installed on every call.
void trace_init();

// The debugger's switch. On: tracing starts with the next send. Off outside a
// break: tracing stops, the watchpoint displays are cleared and the
// application restores its overdrive setting. Off during a break: the chain in
// progress runs to its end without further breaks (finishing), then tracing
// goes off.
void trace_setenabled(bool on);

// True when the outlet sends of the calling thread are traced: tracing is on
// and either scheduling is not spread over several threads or the caller is
// the main thread.
bool trace_applies();

// ---- breaks ---------------------------------------------------------------------------------------------
// Stops the program on the main thread at the stack's top node (reveals the
// cord, runs the nested event loop until "quit"). Does nothing off the main thread.
void debugger_break(msg_stack *x);
// The number of breaks entered so far (for tests and the debugger window).
long debugger_break_count();

// ---- seams into later layers ----------------------------------------------------------------------------
// Each starts at a default that does nothing or answers the neutral value; the
// layer that provides the behaviour installs its own function.
struct TraceSeams {
    // Application: the localised form of a label symbol.
    symbol *(*symbol_tr)(symbol *s);  // s itself
    // Application: true while the application is quitting.
    bool (*application_quitting)();  // false
    // Application: restores the overdrive setting when tracing ends.
    void (*overdrive_restore)();  // no-op
    // Debugging aids: brings an object into view.
    void (*object_reveal)(void *x, long flag);  // no-op
    // Debugging aids: clears the value display of every watchpoint's cord.
    void (*wiretap_cleardisplays)();  // no-op
    // Debugging aids: tracing has been switched on (watchpoints start
    // hearing their connections; while it is off they cost nothing).
    void (*wiretap_tracingon)();  // no-op
};
TraceSeams &trace_seams();
void trace_seams_reset();

}  // namespace kiv
