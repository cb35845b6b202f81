// The tests' helpers for POSIX systems: running the built programs, the shell, user
// nobody's folders, and glibc cookie streams that fail on demand.
#include "support.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef CR2TRIM_PROGRAM
#error "CR2TRIM_PROGRAM must name the built program"
#endif

namespace {

// The longest a run may take before it counts as hung and is killed.
constexpr int hang_ms = 120 * 1000;

// Reads both pipes to their ends at once, so that neither can fill up and stall.
// Kills the child and says so in r->err if they stay open past hang_ms.
void drain(pid_t child, int out_fd, int err_fd, run_result *r)
{
	pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
	std::string *sinks[2] = {&r->out, &r->err};
	int open_fds = 2;
	while (open_fds > 0) {
		const int ready = poll(fds, 2, hang_ms);
		if (ready == 0) {
			kill(child, SIGKILL);
			r->err += "(killed: the program hung)";
		}
		if (ready <= 0)
			break;
		for (int i = 0; i < 2; ++i) {
			if (fds[i].fd < 0 || fds[i].revents == 0)
				continue;
			char buf[4096];
			const ssize_t n = read(fds[i].fd, buf, sizeof buf);
			if (n > 0) {
				sinks[i]->append(buf, static_cast<std::size_t>(n));
			} else {
				close(fds[i].fd);
				fds[i].fd = -1;
				--open_fds;
			}
		}
	}
	for (const pollfd &p : fds)
		if (p.fd >= 0)
			close(p.fd);
}

} // namespace

run_result run_cr2trim(const std::vector<std::string> &args, const run_options &opts)
{
	std::vector<char *> argv;
	std::string name = opts.program.empty() ? CR2TRIM_PROGRAM : opts.program;
	if (opts.with_name)
		argv.push_back(name.data());
	std::vector<std::string> copies = args;
	for (auto &a : copies)
		argv.push_back(a.data());
	argv.push_back(nullptr);

	std::vector<std::string> env_entries;
	for (char **e = environ; *e != nullptr; ++e)
		env_entries.emplace_back(*e);
	env_entries.insert(env_entries.end(), opts.env.begin(), opts.env.end());
	std::vector<char *> envp;
	envp.reserve(env_entries.size() + 1);
	for (auto &e : env_entries)
		envp.push_back(e.data());
	envp.push_back(nullptr);

	run_result r{-1, "", ""};
	int out[2], err[2];
	if (pipe(out) != 0 || pipe(err) != 0)
		return r;
	const std::string program = name;
	const pid_t pid = fork();
	if (pid == 0) {
		const int null_fd = open("/dev/null", O_RDONLY);
		dup2(null_fd, 0);
		const int out_fd =
		    opts.stdout_path.empty()
		        ? out[1]
		        : open(opts.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
		dup2(out_fd, 1);
		dup2(err[1], 2);
		close(out[0]);
		close(err[0]);
		for (const int fd : opts.closed)
			close(fd);
		if (opts.drop_root && geteuid() == 0 &&
		    (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
			_exit(126);
		if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0)
			_exit(125);
		if (opts.size_limit >= 0) {
			signal(SIGXFSZ, SIG_IGN); // so that a write past the limit fails with EFBIG
			const rlimit limit{static_cast<rlim_t>(opts.size_limit), RLIM_INFINITY};
			setrlimit(RLIMIT_FSIZE, &limit);
		}
		execve(program.c_str(), argv.data(), envp.data());
		_exit(127);
	}
	close(out[1]);
	close(err[1]);
	drain(pid, out[0], err[0], &r);
	int status = 0;
	rusage usage{};
	wait4(pid, &status, 0, &usage);
	r.peak_kib = usage.ru_maxrss;
	r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
	return r;
}

run_options with_faults(std::vector<std::string> settings)
{
	run_options opts;
	opts.env = std::move(settings);
	opts.env.push_back("LD_PRELOAD=" CR2TRIM_FAULT_SHIM);
	// A sanitized program wants its runtime loaded first; the shim comes before it.
	opts.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
	return opts;
}

namespace {

// True when others may pass through every folder from the root down to dir.
bool others_can_reach(const std::filesystem::path &dir)
{
	for (std::filesystem::path p = dir;; p = p.parent_path()) {
		struct stat st;
		if (stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
			return false;
		if (p == p.root_path() || p.empty())
			return true;
	}
}

// A fresh folder that user nobody can reach (all its parents are open to others),
// with mode 0755, or an empty path where none can be made. TMPDIR or the folder the
// tests run from may well be one that nobody cannot enter.
std::filesystem::path reachable_folder()
{
	std::error_code ec;
	for (const std::filesystem::path &base :
	     {std::filesystem::temp_directory_path(ec), std::filesystem::path("/tmp"),
	      std::filesystem::path("/dev/shm"), std::filesystem::path("/var/tmp")}) {
		if (base.empty() || !others_can_reach(base))
			continue;
		std::string tmpl = (base / "cr2trim-shared-XXXXXX").string();
		if (mkdtemp(tmpl.data()) != nullptr && chmod(tmpl.c_str(), 0755) == 0)
			return tmpl;
	}
	return {};
}

} // namespace

std::filesystem::path ScratchTest::open_to_all()
{
	std::filesystem::path d = reachable_folder();
	if (!d.empty())
		more_dirs.push_back(d);
	return d;
}

run_result run_shell(const std::string &command)
{
	run_result r{-1, "", ""};
	std::FILE *p = popen(command.c_str(), "r");
	if (p == nullptr)
		return r;
	char buf[4096];
	for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
		r.out.append(buf, n);
	const int status = pclose(p);
	r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	return r;
}

bool have_program(const std::string &name)
{
	return run_shell("command -v " + name + " >/dev/null 2>&1").status == 0;
}

namespace {

ssize_t fault_read(void *cookie, char *buf, std::size_t n)
{
	auto *s = static_cast<fault_stream *>(cookie);
	if (s->pos >= s->fail_at) {
		errno = EIO;
		return -1;
	}
	const std::size_t k = std::min({n, s->data.size() - s->pos, s->fail_at - s->pos});
	std::memcpy(buf, s->data.data() + s->pos, k);
	s->pos += k;
	return static_cast<ssize_t>(k);
}

ssize_t fault_write(void *cookie, const char *buf, std::size_t n)
{
	auto *s = static_cast<fault_stream *>(cookie);
	const std::size_t k = std::min(n, s->fail_at - std::min(s->fail_at, s->data.size()));
	s->data.insert(s->data.end(), buf, buf + k);
	if (k == 0)
		errno = ENOSPC;
	return static_cast<ssize_t>(k); // 0 is the cookie way of saying "failed"
}

int fault_seek(void *cookie, off64_t *offset, int whence)
{
	auto *s = static_cast<fault_stream *>(cookie);
	if (whence != SEEK_SET || *offset < 0)
		return -1;
	s->pos = std::min(static_cast<std::size_t>(*offset), s->data.size());
	return 0;
}

} // namespace

std::FILE *open_failing_reader(fault_stream *s)
{
	return fopencookie(s, "rb", {fault_read, nullptr, fault_seek, nullptr});
}

std::FILE *open_failing_writer(fault_stream *s)
{
	return fopencookie(s, "wb", {nullptr, fault_write, nullptr, nullptr});
}
