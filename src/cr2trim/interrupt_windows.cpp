// Interrupts on Windows: a console control handler, which runs on a thread of its own
// while the main thread goes on writing.
#include "interrupt.h"

#include <atomic>

#include <windows.h>

namespace {

std::atomic<const written_file *> guarded{nullptr};
// Held from hold_interrupts to guard_target, so that the handler waits for the guard.
CRITICAL_SECTION opening;

BOOL WINAPI on_console_event(DWORD event)
{
	if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
		return FALSE;
	EnterCriticalSection(&opening);
	const written_file *w = guarded.load();
	// Marked for deletion, the file goes when the process's handles close at its end.
	if (w != nullptr)
		remove_written(w);
	ExitProcess(STATUS_CONTROL_C_EXIT);
}

} // namespace

void hold_interrupts()
{
	InitializeCriticalSection(&opening);
	EnterCriticalSection(&opening);
	SetConsoleCtrlHandler(on_console_event, TRUE);
}

void guard_target(const written_file *w)
{
	guarded.store(w);
	LeaveCriticalSection(&opening);
}

void release_target()
{
	guarded.store(nullptr);
}
