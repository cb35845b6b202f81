// One file's way through the folder program: where to cut, the copy into a temporary
// file, the check of what was written, and the rename into place.
#include <cerrno>
#include <system_error>
#include <utility>

#include "batch.h"
#include "decode.h"
#include "preview.h"
#include "system.h"

namespace {

// The source as the choice of the cut reads it: from the open file, or, for a file
// that fits in the worker's buffer, from its bytes read in at once.
struct source_view {
	std::FILE *file;
	std::int64_t size;
	trim_buffer *buf;
	const unsigned char *bytes; // the whole file, or nullptr
};

byte_source source_of(const source_view &v)
{
	return v.bytes != nullptr ? memory_source(v.bytes, static_cast<std::size_t>(v.size))
	                          : stream_source(v.file, v.size);
}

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

file_result read_failed(file_result r)
{
	const int err = errno;
	return failed(std::move(r), "reading the source failed: " + error_text(err));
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

// Renames t into place as to; r says what became of the file. A name that is taken
// is looked at only then: it may be a file of this run under another case.
file_result commit_target(file_result r, temp_file *t, const fs::path &to, const source_file &f,
                          batch_state &state)
{
	std::lock_guard<std::mutex> hold(state.commit_lock);
	file_status there;
	commit c = commit::exists;
	if (!state.s.overwrite)
		c = commit_temp(*t, to, false);
	if (c == commit::exists && query_path(to.c_str(), &there) == 0) {
		const auto it = state.written.find(identity(there));
		if (it != state.written.end()) {
			discard_temp(t);
			return failed(r, collision(it->second));
		}
		if (state.s.overwrite)
			c = commit_temp(*t, to, true);
	} else if (c == commit::exists) {
		c = commit_temp(*t, to, state.s.overwrite);
	}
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

// A temporary file beside to, in the worker's folder, known to the interrupt's
// clean-up from the start.
int begin_temp(const fs::path &to, batch_state &state, const worker &w, temp_file *t)
{
	std::lock_guard<std::mutex> hold(state.temp_lock);
	if (state.stop.load())
		return -1;
	if (create_temp(to.parent_path(), t, "", w.made_dir) != 0)
		return errno != 0 ? errno : EIO;
	state.temps.insert(t->path);
	return 0;
}

void end_temp(const temp_file &t, batch_state &state)
{
	std::lock_guard<std::mutex> hold(state.temp_lock);
	state.temps.erase(t.path);
}

file_result write_failed(file_result r, int err)
{
	return failed(std::move(r), "writing the target failed: " + error_text(err),
	              out_of_space(err));
}

file_result copy_failed(file_result r, int status)
{
	const int err = errno;
	return status == copy_read_failed ? read_failed(std::move(r))
	                                  : write_failed(std::move(r), err);
}

void set_verdict(file_result *r, const structure &st, const cut_choice &c, std::int64_t size)
{
	const judgement j = judge(c, st, size);
	r->checked = true;
	r->what = j.what;
	r->result = j.result;
	r->format = j.format;
	r->plain_format = j.plain_format;
	r->named_format = j.named_format;
	r->detail = j.detail;
	r->cut = j.cut;
	r->first = j.first;
	r->past_end = j.past_end;
	r->raw = j.raw;
	r->checked_as = st;
}

// Writes the source from the cut into t: a file in the worker's buffer in one write,
// a larger one by the copy of the tail (in the kernel where it can). Then the check of
// what was written.
file_result write_target(file_result r, const source_view &v, const cut_choice &c, temp_file *t,
                         bool decode)
{
	if (v.bytes != nullptr) {
		// What is written is the bytes that were checked, from the worker's buffer.
		const auto n = static_cast<std::size_t>(v.size - c.cut);
		if (n > 0 && std::fwrite(v.bytes + c.cut, 1, n, t->stream) != n)
			return write_failed(r, errno);
		set_verdict(&r, c.start, c, v.size);
		return r;
	}
	const int copied = copy_tail(v.file, t->stream, c.cut, v.buf);
	if (copied != copy_done)
		return copy_failed(r, copied);
	if (std::fflush(t->stream) != 0)
		return write_failed(r, errno);
	structure written = check_structure(t->stream, 0, v.size - c.cut);
	if (written.read_failed)
		return failed(r, "reading the target back failed: " + error_text(errno));
	refine_jpeg_verdict(&written, stream_source(t->stream, v.size - c.cut), 0, decode);
	set_verdict(&r, written, c, v.size);
	return r;
}

// Opens the target's folder rel (under TARGET), making what is missing, where the
// worker's last file did not already: one component at a time from TARGET's own
// handle, so that a symbolic link inside TARGET never sends a write elsewhere.
file_result make_folder(file_result r, const fs::path &rel, const settings &s, worker &w)
{
	if (w.has_made && rel == w.made)
		return r;
	close_target_folder(w.made_dir);
	w.made_dir = -1;
	w.has_made = false;
	int dir = -1;
	if (open_target_folder(s.target, rel, &dir) != 0) {
		const int err = errno;
		if (err == ELOOP || err == ENOTDIR)
			return failed(
			    r, "a folder on the way to the target is a symbolic link (or not a "
			       "folder), which is never followed: nothing written");
		return failed(r, "making the target's folder failed: " + error_text(err),
		              out_of_space(err));
	}
	w.made = rel;
	w.made_dir = dir;
	w.has_made = true;
	return r;
}

// Repairs an open source, seen through v, into to.
file_result repair_open(file_result r, const source_view &v, const fs::path &to,
                        const source_file &f, batch_state &state, worker &w)
{
	cut_choice c = choose_cut(source_of(v), r.ext, state.s.first_marker);
	if (c.read_failed)
		return read_failed(r);
	// A file in the buffer is written from the bytes checked; a larger one is checked
	// again once written.
	if (v.bytes != nullptr || state.s.dry_run)
		refine_jpeg_verdict(&c.start, source_of(v), c.cut, state.s.decode);
	if (state.s.dry_run) {
		set_verdict(&r, c.start, c, v.size);
		return r;
	}
	r = make_folder(r, f.relative.parent_path(), state.s, w);
	if (r.what == outcome::failed)
		return r;
	temp_file t;
	const int err = begin_temp(to, state, w, &t);
	if (err < 0)
		return r; // the batch stopped: not done
	if (err > 0)
		return failed(r, "making the target failed: " + error_text(err), out_of_space(err));
	r = write_target(r, v, c, &t, state.s.decode);
	if (r.what != outcome::failed && finish_temp(&t, v.file) != 0)
		r = write_failed(r, errno);
	if (r.what == outcome::failed)
		discard_temp(&t);
	else
		r = commit_target(r, &t, to, f, state);
	end_temp(t, state);
	return r;
}

// Reads a source that fits in buf into it at once; false on a read error.
bool read_whole(std::FILE *source, std::int64_t size, trim_buffer *buf)
{
	const auto n = static_cast<std::size_t>(size);
	return std::fread(buf->bytes, 1, n, source) == n;
}

// Repairs (or looks at) the file itself.
file_result repair_only(const source_file &f, batch_state &state, worker &w)
{
	const settings &s = state.s;
	const fs::path to = s.target / f.relative;
	file_result r;
	r.ext = extension_of(shown(f.relative.filename()));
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
	std::FILE *source = open_source_under(s.source, f.relative);
	file_status st;
	if (source == nullptr || query_stream(source, &st) != 0) {
		const int err = errno;
		if (source != nullptr)
			static_cast<void>(std::fclose(source));
		return failed(r, "opening the source failed: " + error_text(err));
	}
	const bool small = st.size <= static_cast<std::int64_t>(sizeof w.buf->bytes);
	// Every read goes to the worker's buffer or a window of the check's own: a stream
	// buffer would only cost a copy, and a system call to size it.
	static_cast<void>(std::setvbuf(source, nullptr, _IONBF, 0));
	const source_view v{source, st.size, w.buf.get(), small ? w.buf->bytes : nullptr};
	if (exists && same_file(st, there))
		r = failed(r, "source and target are the same file");
	else if (small && !read_whole(source, st.size, w.buf.get()))
		r = read_failed(r);
	else
		r = repair_open(r, v, to, f, state, w);
	static_cast<void>(std::fclose(source));
	return r;
}

// Copies length bytes of in from offset into out, through buf.
bool copy_range(std::FILE *in, std::int64_t offset, std::int64_t length, std::FILE *out,
                trim_buffer *buf)
{
	if (seek_to(in, offset) != 0)
		return false;
	while (length > 0) {
		const auto want = static_cast<std::size_t>(
		    std::min<std::int64_t>(length, static_cast<std::int64_t>(sizeof buf->bytes)));
		if (std::fread(buf->bytes, 1, want, in) != want ||
		    std::fwrite(buf->bytes, 1, want, out) != want)
			return false;
		length -= static_cast<std::int64_t>(want);
	}
	return true;
}

// Writes the JPEG j of in (from base) to pv, the safe way: under a temporary name,
// flushed, renamed into place.
file_result write_preview(file_result r, std::FILE *in, std::int64_t base, const jpeg_found &j,
                          const fs::path &pv, batch_state &state, worker &w)
{
	temp_file t;
	const int err = begin_temp(pv, state, w, &t);
	if (err != 0) {
		r.preview = err < 0 ? "" : "failed";
		r.disk_full = err > 0 && out_of_space(err);
		return r;
	}
	const bool copied = copy_range(in, base + j.offset, j.length, t.stream, w.buf.get());
	const int copy_err = errno;
	if (!copied || finish_temp(&t, in) != 0) {
		const int e = copied ? errno : copy_err;
		discard_temp(&t);
		end_temp(t, state);
		r.preview = "failed";
		r.detail += "; writing the preview failed: " + error_text(e);
		r.disk_full = out_of_space(e);
		return r;
	}
	std::lock_guard<std::mutex> hold(state.commit_lock);
	const commit c = commit_temp(t, pv, state.s.overwrite);
	if (c != commit::done)
		discard_temp(&t);
	end_temp(t, state);
	r.preview = c == commit::done ? "saved" : c == commit::exists ? "exists" : "failed";
	return r;
}

// Finds, checks and saves the preview of the size bytes of in from base.
file_result save_preview(file_result r, std::FILE *in, std::int64_t base, std::int64_t size,
                         const fs::path &pv, batch_state &state, worker &w)
{
	// The structure is checked once: a target written in this run was checked as it
	// was written; one that was there already is checked here.
	const structure st =
	    r.what == outcome::exists ? check_structure(in, base, size) : r.checked_as;
	if (st.read_failed || !wants_preview(st))
		return r; // JPEGs, videos and documents are not searched
	r.raw_lost = st.result == verdict::truncated || st.result == verdict::damaged;
	file_status there;
	if (!state.s.overwrite && query_path(pv.c_str(), &there) == 0) {
		r.preview = "exists";
		return r;
	}
	const preview_choice p =
	    choose_preview(stream_source(in, base + size), base, st, state.s.decode);
	if (!p.found) {
		r.preview = "none";
		return r;
	}
	const jpeg_found &j = p.jpeg;
	r.preview_width = j.width;
	r.preview_height = j.height;
	r.preview_complete = p.complete;
	r.preview_rows = p.rows;
	r.preview_by_structure = j.by_structure;
	if (state.s.dry_run) {
		r.preview = "would save";
		return r;
	}
	return write_preview(std::move(r), in, base, j, pv, state, w);
}

} // namespace

worker::~worker()
{
	close_target_folder(made_dir);
}

file_result repair_file(const source_file &f, batch_state &state, worker &w)
{
	const settings &s = state.s;
	file_result r = repair_only(f, state, w);
	if (!s.previews || r.what == outcome::failed || r.what == outcome::not_done ||
	    r.what == outcome::too_small || (r.checked && !r.raw))
		return r;
	// The preview comes from the repaired file, or in a dry run from the source at
	// its cut; from a target that exists already, where the run leaves it alone.
	const bool from_source = s.dry_run && r.what != outcome::exists;
	const std::int64_t base = from_source ? r.cut : 0;
	std::FILE *in = open_source_under(from_source ? s.source : s.target, f.relative);
	file_status st;
	if (in == nullptr || query_stream(in, &st) != 0) {
		if (in != nullptr)
			static_cast<void>(std::fclose(in));
		return r;
	}
	static_cast<void>(std::setvbuf(in, nullptr, _IONBF, 0)); // read in windows of its own
	if (!s.dry_run) {
		// The preview goes into the target's folder, opened as the target's was.
		const file_result opened =
		    make_folder(file_result{}, f.relative.parent_path(), s, w);
		if (opened.what == outcome::failed) {
			static_cast<void>(std::fclose(in));
			r.preview = "failed";
			r.detail += "; " + opened.detail;
			return r;
		}
	}
	const std::string rel = shown(f.relative);
	const std::string name = preview_name(
	    rel, [&state](const std::string &n) { return state.sources.count(n) > 0; });
	r = save_preview(std::move(r), in, base, st.size - base, s.target / fs::u8path(name), state,
	                 w);
	if (r.preview == "saved" || r.preview == "would save")
		r.preview += preview_renamed(rel, name);
	static_cast<void>(std::fclose(in));
	return r;
}
