// One file's way through the folder program: where to cut, the copy into a temporary
// file, the check of what was written, and the rename into place.
#include <cerrno>
#include <system_error>

#include "batch.h"
#include "system.h"

namespace {

// Later markers tried where the first one's cut is damaged: this many, this far on.
constexpr int later_markers = 64;
constexpr std::int64_t later_reach = std::int64_t{64} << 20;

constexpr std::int64_t read_error = -1;

file_result failed(file_result r, const std::string &why, bool disk_full = false)
{
	r.what = outcome::failed;
	r.detail = why;
	r.disk_full = disk_full;
	r.checked = false;
	return r;
}

std::string error_text(int err)
{
	return std::error_code(err, std::generic_category()).message();
}

bool sound(const structure &st)
{
	return st.result == verdict::whole || st.result == verdict::truncated;
}

// The first marker from from on, within reach of origin, whose cut gives a sound
// structure; no_marker where none does, read_error where the source cannot be read.
std::int64_t later_sound_cut(std::FILE *source, std::int64_t from, std::int64_t origin,
                             std::int64_t size, trim_buffer *buf)
{
	for (int tried = 0; tried < later_markers; ++tried) {
		const std::int64_t k = find_next_marker(source, from, size, buf);
		if (k == read_error)
			return read_error;
		if (k == no_marker || k - origin > later_reach)
			return no_marker;
		const structure st = check_structure(source, k, size - k);
		if (st.read_failed)
			return read_error;
		if (sound(st))
			return k;
		from = k + 1;
	}
	return no_marker;
}

// Where to cut a source whose start is not a sound header, given its first marker:
// at the first marker, unless its cut is damaged and a later one's is not.
std::int64_t choose_cut(const settings &s, std::FILE *source, std::int64_t first, std::int64_t size,
                        trim_buffer *buf)
{
	if (first == no_marker || s.first_marker)
		return first == no_marker ? 0 : first;
	const structure st = check_structure(source, first, size - first);
	if (st.read_failed)
		return read_error;
	if (sound(st))
		return first;
	const std::int64_t later = later_sound_cut(source, first + 1, first, size, buf);
	return later == no_marker ? first : later;
}

// Where to cut a source, given its first marker (or no_marker): nowhere where its own
// start is sound; else at the first marker unless a later one is better; and for a
// source that begins with a marker but whose structure there is unsound, at the first
// later marker that gives a sound one. With --first-marker, at the first marker.
std::int64_t decide_cut(const settings &s, std::FILE *source, std::int64_t first, std::int64_t size,
                        bool sound_start, trim_buffer *buf)
{
	if (first == no_marker || (sound_start && !s.first_marker))
		return 0;
	if (first > 0)
		return choose_cut(s, source, first, size, buf);
	if (s.first_marker)
		return 0;
	const std::int64_t later = later_sound_cut(source, 1, 0, size, buf);
	return later == no_marker ? 0 : later;
}

std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> identity(const file_status &st)
{
	return {st.device, st.id[0], st.id[1]};
}

// The file of this run that already has the target that st describes, or nullptr.
const fs::path *written_as(batch_state &state, const file_status &st)
{
	std::lock_guard<std::mutex> hold(state.commit_lock);
	const auto it = state.written.find(identity(st));
	return it != state.written.end() ? &it->second : nullptr;
}

std::string collision(const fs::path &other)
{
	return "its target is also the target of " + shown(other) +
	       ", written in this run (a drive that ignores case?)";
}

// Renames t into place as to; r says what became of the file.
file_result commit_target(file_result r, temp_file *t, const fs::path &to, const source_file &f,
                          batch_state &state)
{
	std::lock_guard<std::mutex> hold(state.commit_lock);
	file_status there;
	if (query_path(to.c_str(), &there) == 0) {
		const auto it = state.written.find(identity(there));
		if (it != state.written.end()) {
			discard_temp(t);
			return failed(r, collision(it->second));
		}
	}
	const commit c = commit_temp(*t, to, state.s.overwrite);
	if (c == commit::done) {
		state.written.emplace(identity(t->st), f.relative);
		return r;
	}
	const int err = errno;
	discard_temp(t);
	if (c == commit::exists) {
		r.what = outcome::exists;
		r.checked = false;
		return r;
	}
	return failed(r, "renaming the finished target failed: " + error_text(err));
}

// A temporary file beside to, known to the interrupt's clean-up from the start.
int begin_temp(const fs::path &to, batch_state &state, temp_file *t)
{
	std::lock_guard<std::mutex> hold(state.temp_lock);
	if (state.stop.load())
		return -1;
	if (create_temp(to.parent_path(), t) != 0)
		return errno != 0 ? errno : EIO;
	state.temps.insert(t->path);
	return 0;
}

void end_temp(const temp_file &t, batch_state &state)
{
	std::lock_guard<std::mutex> hold(state.temp_lock);
	state.temps.erase(t.path);
}

file_result copy_failed(file_result r, int status)
{
	const int err = errno;
	if (status == copy_read_failed)
		return failed(r, "reading the source failed: " + error_text(err));
	return failed(r, "writing the target failed: " + error_text(err), out_of_space(err));
}

// The copy into t: one pass that scans as it copies, and a second from the cut where
// one is made.
file_result copy_into(file_result r, std::FILE *source, std::int64_t size, bool sound_start,
                      temp_file *t, batch_state &state, trim_buffer *buf)
{
	const settings &s = state.s;
	const bool keep_whole = sound_start && !s.first_marker;
	const scanned_copy sc = copy_scanning(source, t->stream, size, !keep_whole, buf);
	if (sc.status != copy_done)
		return copy_failed(r, sc.status);
	r.first = sc.first == no_marker ? -1 : sc.first;
	r.cut = decide_cut(s, source, sc.first, size, sound_start, buf);
	if (r.cut == read_error)
		return failed(r, "reading the source failed: " + error_text(errno));
	if (!sc.whole || r.cut > 0) {
		if (restart_temp(t) != 0)
			return copy_failed(r, copy_write_failed);
		const int copied = copy_tail(source, t->stream, r.cut, buf);
		if (copied != copy_done)
			return copy_failed(r, copied);
	}
	if (std::fflush(t->stream) != 0)
		return copy_failed(r, copy_write_failed);
	return r;
}

// What a dry run would do: the same choice of cut, from the source alone.
file_result look_at(file_result r, std::FILE *source, std::int64_t size, bool sound_start,
                    batch_state &state, trim_buffer *buf)
{
	const std::int64_t first = find_next_marker(source, 0, size, buf);
	if (first == read_error)
		return failed(r, "reading the source failed: " + error_text(errno));
	r.first = first == no_marker ? -1 : first;
	r.cut = decide_cut(state.s, source, first, size, sound_start, buf);
	if (r.cut == read_error)
		return failed(r, "reading the source failed: " + error_text(errno));
	return r;
}

void set_verdict(file_result *r, const structure &st, bool sound_start)
{
	r->checked = true;
	r->result = st.result;
	r->format = st.format;
	r->detail = st.detail;
	if (r->cut > 0)
		r->what = outcome::cut;
	else
		r->what = sound_start || r->first == 0 ? outcome::clean : outcome::unmarked;
	if (r->first > 0 && r->cut == 0)
		r->detail = "its own header is sound, the marker at " + std::to_string(r->first) +
		            " lies inside it; " + r->detail;
	else if (r->first >= 0 && r->cut != r->first)
		r->detail = "the cut at the first marker (" + std::to_string(r->first) +
		            ") is damaged, the one at " + std::to_string(r->cut) + " is not; " +
		            r->detail;
}

// Repairs an open source of size bytes into to.
file_result repair_open(file_result r, std::FILE *source, std::int64_t size, const fs::path &to,
                        const source_file &f, batch_state &state, trim_buffer *buf)
{
	const structure start = check_structure(source, 0, size);
	if (start.read_failed)
		return failed(r, "reading the source failed: " + error_text(errno));
	const bool sound_start = sound(start);
	if (state.s.dry_run) {
		r = look_at(r, source, size, sound_start, state, buf);
		if (r.what != outcome::failed)
			set_verdict(&r, check_structure(source, r.cut, size - r.cut), sound_start);
		return r;
	}
	std::error_code ec;
	fs::create_directories(to.parent_path(), ec);
	if (ec)
		return failed(r, "making the target's folder failed: " + ec.message(),
		              out_of_space(ec.value()));
	temp_file t;
	const int err = begin_temp(to, state, &t);
	if (err < 0) {
		r.what = outcome::not_done;
		return r;
	}
	if (err > 0)
		return failed(r, "making the target failed: " + error_text(err), out_of_space(err));
	r = copy_into(r, source, size, sound_start, &t, state, buf);
	if (r.what != outcome::failed) {
		set_verdict(&r, check_structure(t.stream, 0, size - r.cut), sound_start);
		if (finish_temp(&t, source) != 0)
			r = failed(r, "writing the target failed: " + error_text(errno),
			           out_of_space(errno));
	}
	if (r.what == outcome::failed)
		discard_temp(&t);
	else
		r = commit_target(r, &t, to, f, state);
	end_temp(t, state);
	return r;
}

} // namespace

file_result repair_file(const source_file &f, batch_state &state, trim_buffer *buf)
{
	const settings &s = state.s;
	const fs::path from = s.source / f.relative;
	const fs::path to = s.target / f.relative;
	file_result r;
	file_status there;
	const bool exists = query_path(to.c_str(), &there) == 0;
	if (exists && !s.dry_run) {
		if (const fs::path *other = written_as(state, there))
			return failed(r, collision(*other));
	}
	if (exists && !s.overwrite) {
		r.what = outcome::exists;
		return r;
	}
	std::FILE *source = open_source(from.c_str());
	file_status st;
	if (source == nullptr || query_stream(source, &st) != 0) {
		const int err = errno;
		if (source != nullptr)
			static_cast<void>(std::fclose(source));
		return failed(r, "opening the source failed: " + error_text(err));
	}
	if (exists && same_file(st, there))
		r = failed(r, "source and target are the same file");
	else if (st.size < 3)
		r = failed(r, "too small (" + std::to_string(st.size) + " bytes)");
	else
		r = repair_open(r, source, st.size, to, f, state, buf);
	static_cast<void>(std::fclose(source));
	return r;
}

const char *outcome_name(outcome o)
{
	switch (o) {
	case outcome::cut:
		return "cut";
	case outcome::clean:
		return "clean";
	case outcome::unmarked:
		return "no marker";
	case outcome::exists:
		return "exists";
	case outcome::failed:
		return "failed";
	case outcome::not_done:
		return "not done";
	}
	return "";
}
