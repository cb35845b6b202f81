// The progress line: files and bytes done, the rate and the time left, redrawn in
// place on standard error.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "batch.h"

namespace {

// Seconds on a clock that never goes back, so a change of the system's time cannot upset the rate;
// only the difference of two values means anything.
double now()
{
	using namespace std::chrono;
	return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Rounds before splitting, so 59.6 gives 1:00 and not 0:60; 3725 gives 1:02:05.
std::string clock_time(double seconds)
{
	const long long s = std::llround(seconds);
	char t[32];
	if (s >= 3600)
		std::snprintf(t, sizeof t, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
	else
		std::snprintf(t, sizeof t, "%lld:%02lld", s / 60, s % 60);
	return t;
}

} // namespace

void start_progress(progress *p, bool shown)
{
	p->shown = shown;
	p->started = now();
}

void draw_progress(progress *p, std::size_t files_done, std::size_t files, std::int64_t bytes_done,
                   std::int64_t bytes, bool force)
{
	const double t = now();
	// At most ten redraws a second unless forced; a negative drawn means no line is up yet.
	if (!p->shown || (!force && p->drawn >= 0 && t - p->drawn < 0.1))
		return;
	p->drawn = t;
	const double elapsed = t - p->started;
	const double rate = elapsed > 0 ? static_cast<double>(bytes_done) / elapsed : 0;
	std::string line = std::to_string(files_done) + "/" + std::to_string(files) + " files, " +
	                   human_bytes(bytes_done) + " of " + human_bytes(bytes);
	// The rate must be above zero, as it divides: 300 of 900 bytes in 10 s is 30/s, so 0:20 left.
	if (elapsed >= 1 && rate > 0)
		line += ", " + human_bytes(static_cast<std::int64_t>(rate)) + "/s, " +
		        clock_time(static_cast<double>(bytes - bytes_done) / rate) + " left";
	// Spaces cover what a longer line before left; no terminal escapes are needed.
	const std::size_t len = line.size();
	if (len < p->width)
		line.append(p->width - len, ' ');
	// The length without the padding, else the line would never get shorter again.
	p->width = len;
	std::fprintf(stderr, "\r%s", line.c_str());
	std::fflush(stderr);
}

void clear_progress(progress *p)
{
	if (!p->shown || p->drawn < 0)
		return;
	// The second return leaves the cursor at the start for whatever is printed next.
	std::fprintf(stderr, "\r%s\r", std::string(p->width, ' ').c_str());
	std::fflush(stderr);
}
