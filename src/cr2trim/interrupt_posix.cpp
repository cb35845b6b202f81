// Interrupts on POSIX systems: signal handlers that make only async-signal-safe calls.
#include "interrupt.h"

#include <atomic>
#include <csignal>

namespace {

constexpr int interrupts[] = {SIGINT, SIGTERM, SIGHUP};

// The one piece of state a signal handler can reach.
std::atomic<const written_file *> guarded{nullptr};
static_assert(std::atomic<const written_file *>::is_always_lock_free,
              "a signal handler needs a lock-free pointer");

void on_interrupt(int sig)
{
	const written_file *w = guarded.load();
	if (w != nullptr)
		remove_written(w);
	// The handler was reset on entry and the signal is held until it returns: then
	// its default action ends the process, with the signal's own status.
	static_cast<void>(raise(sig));
}

sigset_t interrupt_set()
{
	sigset_t set;
	sigemptyset(&set);
	for (const int sig : interrupts)
		sigaddset(&set, sig);
	return set;
}

} // namespace

void hold_interrupts()
{
	const sigset_t set = interrupt_set();
	sigprocmask(SIG_BLOCK, &set, nullptr);
	struct sigaction act = {};
	act.sa_handler = on_interrupt;
	act.sa_mask = set;
	act.sa_flags = static_cast<int>(SA_RESETHAND);
	for (const int sig : interrupts) {
		struct sigaction old = {};
		// A signal ignored on entry (nohup) stays ignored.
		if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
			sigaction(sig, &act, nullptr);
	}
}

void guard_target(const written_file *w)
{
	guarded.store(w);
	const sigset_t set = interrupt_set();
	sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void release_target()
{
	guarded.store(nullptr);
}
