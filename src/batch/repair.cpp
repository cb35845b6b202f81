// One file's way through the folder program: where to cut, the copy into a temporary
// file, the check of what was written, and, with the other files of its batch, the
// flush and the name.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "batch.h"
#include "decode.h"
#include "names.h"
#include "preview.h"
#include "system.h"

namespace {

// A mapped source as the checks read it: copied out of the mapping a window at a time,
// the pages far behind the last read given back as it goes, so that a scan of a large
// file holds a window of it in memory and not all it has read.
struct mapped_reader {
	source_handle *src;
	const unsigned char *bytes;
	std::int64_t size;
	std::int64_t kept_from = 0; // the pages from here on may be in memory
};

std::int64_t read_mapped(void *ctx, std::int64_t offset, unsigned char *p, std::size_t n)
{
	// What a check reads again behind this is read again from the file.
	constexpr std::int64_t behind = std::int64_t{4} << 20;
	auto *m = static_cast<mapped_reader *>(ctx);
	if (offset < 0 || offset >= m->size)
		return 0;
	const std::int64_t got =
	    std::min<std::int64_t>(static_cast<std::int64_t>(n), m->size - offset);
	std::memcpy(p, m->bytes + offset, static_cast<std::size_t>(got));
	// A second pass from further back is given back behind it too.
	m->kept_from = std::min(m->kept_from, offset);
	if (offset - m->kept_from >= 2 * behind) {
		drop_mapped(m->src, m->kept_from, offset - behind);
		m->kept_from = offset - behind;
	}
	return got;
}

// The source as the choice of the cut reads it: from its bytes, read in at once where
// the file fits in the worker's buffer, else mapped; from the open file where it
// cannot be mapped.
struct source_view {
	std::FILE *file; // a stream over the source, where it is not all in the buffer
	std::int64_t size;
	trim_buffer *buf;
	const unsigned char *bytes; // the whole file, in the worker's buffer, or nullptr
	bool in_buffer;             // bytes are the worker's buffer: what is written
	mapped_reader *mapped;      // where it is mapped, or nullptr
};

byte_source source_of(const source_view &v)
{
	if (v.mapped != nullptr)
		return {read_mapped, v.mapped, v.size, nullptr};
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
	return it != state.written.end() ? &it->second->relative : nullptr;
}

// Why a file's target is another's, other's, in this run: their names differ only in
// case or in the form of an accented letter (folded), or the drive takes them for one.
std::string collision(const fs::path &other, bool folded)
{
	return "its target is also the target of " + shown(other) +
	       (folded ? " (the names differ only in case or accents, which many drives "
	                 "ignore): not written"
	               : ", written in this run (the drive takes the two names for one): not "
	                 "written");
}

// Puts t in place as to; r says what became of the file. A name that is taken is
// looked at only then: it may be a file of this run under another case.
file_result commit_target(file_result r, temp_file *t, const fs::path &to, const source_file &f,
                          batch_state &state)
{
	std::lock_guard<std::mutex> hold(state.commit_lock);
	file_status there;
	commit c = commit::exists;
	if (!state.s.overwrite)
		c = commit_temp(t, to, false);
	if (c == commit::exists && query_in(*t->in, to.parent_path(), to.filename(), &there) == 0) {
		const auto it = state.written.find(identity(there));
		if (it != state.written.end())
			return failed(r, collision(it->second->relative, false));
		if (state.s.overwrite)
			c = commit_temp(t, to, true);
	} else if (c == commit::exists) {
		c = commit_temp(t, to, state.s.overwrite);
	}
	if (c == commit::done) {
		state.written.emplace(identity(t->st), &f);
		return r;
	}
	const int err = errno;
	if (c == commit::exists) {
		r.what = outcome::exists;
		r.checked = false;
		return r;
	}
	return failed(r, "renaming the finished target failed: " + error_text(err));
}

// A temporary file beside to, in the worker's folder, known to the interrupt's
// clean-up from the start. Returns 0, -1 where the batch stopped, or an errno.
int begin_temp(const fs::path &to, batch_state &state, const worker &w, tracked_temp *t)
{
	std::lock_guard<std::mutex> hold(state.temp_lock);
	if (state.stop.load())
		return -1;
	if (create_temp(to.parent_path(), &t->file, "", w.made_dir) != 0)
		return errno != 0 ? errno : EIO;
	t->track(&state);
	return 0;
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
	r->checked_as = std::make_shared<const structure>(st);
}

// Writes the source from the cut into t: a file in the worker's buffer in one write,
// a larger one by the copy of the tail (in the kernel where it can). Then the check of
// what was written.
file_result write_target(file_result r, const source_view &v, const cut_choice &c, temp_file *t,
                         bool decode)
{
	if (v.in_buffer) {
		// What is written is the bytes that were checked, from the worker's buffer.
		const auto n = static_cast<std::size_t>(v.size - c.cut);
		if (n > 0 && write_temp(t, v.bytes + c.cut, n) != 0)
			return write_failed(r, errno);
		set_verdict(&r, c.start, c, v.size);
		return r;
	}
	std::FILE *out = temp_stream(t);
	if (out == nullptr)
		return write_failed(r, errno);
	const int copied = copy_tail(v.file, out, c.cut, v.buf);
	if (copied != copy_done)
		return copy_failed(r, copied);
	if (std::fflush(out) != 0)
		return write_failed(r, errno);
	// What was checked is what was copied, unless the source changed in between.
	file_status written_st;
	if (query_stream(out, &written_st) != 0 || written_st.size != v.size - c.cut)
		return failed(r, "reading the source failed: its size changed as it was read");
	structure written = check_structure(out, 0, v.size - c.cut);
	if (written.read_failed)
		return failed(r, "reading the target back failed: " + error_text(errno));
	refine_jpeg_verdict(&written, stream_source(out, v.size - c.cut), 0, decode);
	set_verdict(&r, written, c, v.size);
	return r;
}

// Opens the target's folder rel (under TARGET), making what is missing (in a dry run
// only looking for it), where the worker's last file did not already: one component at
// a time from TARGET's own handle, so that a symbolic link inside TARGET never sends a
// write elsewhere.
file_result make_folder(file_result r, const fs::path &rel, const batch_state &state, worker &w)
{
	if (w.has_made && rel == w.made)
		return r;
	// Targets still pending in the last one keep it open until they are put in place.
	w.made_dir = std::make_shared<const folder_handle>();
	w.has_made = false;
	w.made_missing = false;
	const bool dry = state.s.dry_run;
	folder_handle dir;
	errno = ENOENT; // where a dry run finds no TARGET
	if (!state.target_root.is_none())
		dir = open_target_folder(state.target_root, state.target_at, rel, !dry);
	if (dir.is_none()) {
		const int err = errno;
		if (err == ELOOP || err == ENOTDIR)
			return failed(
			    r, "a folder on the way to the target is a symbolic link (or not a "
			       "folder), which is never followed: nothing written");
		if (!dry || err != ENOENT)
			return failed(r, "making the target's folder failed: " + error_text(err),
			              out_of_space(err));
		w.made_missing = true; // nothing of it is there yet
	}
	w.made = rel;
	w.made_dir = std::make_shared<const folder_handle>(std::move(dir));
	w.has_made = true;
	return r;
}

// Fills st for the file to in the worker's target folder, which is to's. True where
// it is there.
bool in_target_folder(const worker &w, const fs::path &to, file_status *st)
{
	return !w.made_missing && query_in(*w.made_dir, to.parent_path(), to.filename(), st) == 0;
}

// Repairs an open source, seen through v and last changed at modified, into to: leaves
// the target, whole, pending in w.
file_result repair_open(file_result r, const source_view &v, std::int64_t modified,
                        const fs::path &to, const source_file &f, batch_state &state, worker &w)
{
	cut_choice c = choose_cut(source_of(v), r.ext, state.s.first_marker);
	if (c.read_failed)
		return read_failed(r);
	// A file in the buffer is written from the bytes checked; a larger one is checked
	// again once written.
	if (v.in_buffer || state.s.dry_run)
		refine_jpeg_verdict(&c.start, source_of(v), c.cut, state.s.decode);
	if (mapping_failed())
		return failed(r, "reading the source failed: " + error_text(EIO) +
		                     " (a bad sector, or the file changed as it was read)");
	if (state.s.dry_run) {
		set_verdict(&r, c.start, c, v.size);
		return r;
	}
	tracked_temp t;
	const int err = begin_temp(to, state, w, &t);
	if (err < 0)
		return r; // the batch stopped: not done
	if (err > 0)
		return failed(r, "making the target failed: " + error_text(err), out_of_space(err));
	r = write_target(r, v, c, &t.file, state.s.decode);
	if (r.what != outcome::failed && finish_temp(&t.file, modified) != 0)
		r = write_failed(r, errno);
	if (r.what == outcome::failed)
		return r; // and t is removed
	// A large target starts on its way to the disk now: the batch's flush waits less.
	if (state.s.sync && !v.in_buffer)
		start_writeback(t.file);
	w.pending_bytes += v.size - c.cut;
	w.pending.push_back({std::move(t), to, &f, 0, false, modified});
	return r;
}

// What a file that is not a regular file says, as a source or as a target.
const char *const not_regular_source = "not a regular file (a pipe, a socket or a device): skipped";
const char *const not_regular_target =
    "its target exists and is not a regular file (a folder, a pipe, a socket or a device): "
    "skipped";

// Opens the source f in the worker's source folder, opening that where the worker's last
// file was in another. Returns 0, not_regular, or an errno.
int open_in_source_folder(const source_file &f, const settings &s, worker &w, source_handle *src)
{
	const fs::path in = f.relative.parent_path();
	if (!w.has_source || in != w.source_in) {
		w.source_dir = folder_handle(); // the last one closed before the next is opened
		w.source_dir = open_source_folder(s.source, in);
		w.source_err = errno;
		w.source_in = in;
		w.has_source = true;
	}
	if (w.source_dir.is_none())
		return w.source_err;
	const int rc = open_source_in(w.source_dir, s.source / in, f.relative.filename(), src);
	return rc == 0 || rc == not_regular ? rc : errno;
}

// Repairs (or looks at) the file itself.
file_result repair_only(const source_file &f, batch_state &state, worker &w)
{
	const settings &s = state.s;
	const fs::path to = state.target_at / f.relative;
	file_result r;
	r.ext = extension_of(shown(f.relative.filename()));
	if (f.special)
		return failed(r, not_regular_source);
	const auto same = state.same_target.find(&f);
	if (same != state.same_target.end())
		return failed(r, collision(same->second->relative, true));
	// The target's folder is made first: the target is looked for within it.
	r = make_folder(r, f.relative.parent_path(), state, w);
	if (r.what == outcome::failed)
		return r;
	file_status there;
	const bool exists = in_target_folder(w, to, &there);
	if (exists && !there.is_regular)
		return failed(r, not_regular_target);
	if (exists && !s.dry_run) {
		if (const fs::path *other = written_as(state, there))
			return failed(r, collision(*other, false));
	}
	if (exists && !s.overwrite) {
		r.what = outcome::exists;
		return r;
	}
	source_handle src;
	const int err = open_in_source_folder(f, s, w, &src);
	if (err == not_regular)
		return failed(r, not_regular_source);
	if (err != 0)
		return failed(r, "opening the source failed: " + error_text(err));
	const bool small = src.st.size <= static_cast<std::int64_t>(sizeof w.buf->bytes);
	// A large file is scanned where it lies, mapped, and copied by the system.
	std::FILE *stream = small ? nullptr : source_stream(&src);
	const unsigned char *mapped = small || stream == nullptr ? nullptr : map_source(&src);
	mapped_reader reader{&src, mapped, src.st.size};
	const source_view v{stream,      src.st.size,
	                    w.buf.get(), small ? w.buf->bytes : nullptr,
	                    small,       mapped != nullptr ? &reader : nullptr};
	const bool readable =
	    small ? read_source(&src, w.buf->bytes, static_cast<std::size_t>(src.st.size)) == 0
	          : stream != nullptr;
	if (exists && same_file(src.st, there))
		r = failed(r, "source and target are the same file");
	else if (!readable)
		r = read_failed(r);
	else
		r = repair_open(r, v, src.modified, to, f, state, w);
	close_source(&src);
	return r;
}

// r with its preview failed, for why.
file_result preview_failed(file_result r, const std::string &why)
{
	r.preview = "failed";
	r.detail += "; " + why;
	return r;
}

// r with its preview not saved, as the run stopped first (a full disk).
file_result preview_not_saved(file_result r)
{
	r.preview = "not saved";
	r.detail += "; its preview not saved: the run stopped";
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

// Writes the JPEG j of in (from base) to pv, the safe way: under a temporary file,
// left pending in w to be flushed and put in place with the target.
file_result write_preview(file_result r, std::FILE *in, std::int64_t base, const jpeg_found &j,
                          const fs::path &pv, const source_file &f, std::int64_t modified,
                          batch_state &state, worker &w)
{
	tracked_temp t;
	const int err = begin_temp(pv, state, w, &t);
	if (err < 0)
		return preview_not_saved(std::move(r));
	if (err > 0) {
		r.disk_full = out_of_space(err);
		return preview_failed(std::move(r),
		                      "making the preview failed: " + error_text(err));
	}
	std::FILE *out = temp_stream(&t.file);
	const bool copied =
	    out != nullptr && copy_range(in, base + j.offset, j.length, out, w.buf.get());
	if (!copied || finish_temp(&t.file, modified) != 0) {
		const int e = errno;
		r.disk_full = out_of_space(e);
		return preview_failed(std::move(r), "writing the preview failed: " + error_text(e));
	}
	r.preview = "saved";
	w.pending_bytes += j.length;
	w.pending.push_back({std::move(t), pv, &f, 0, true, modified});
	return r;
}

// Finds, checks and saves the preview of the size bytes of in from base.
file_result save_preview(file_result r, std::FILE *in, std::int64_t base, std::int64_t size,
                         const fs::path &pv, const source_file &f, std::int64_t modified,
                         batch_state &state, worker &w)
{
	// The structure is checked once: a target written in this run was checked as it
	// was written; one that was there already is checked here.
	const structure st = r.what == outcome::exists || r.checked_as == nullptr
	                         ? check_structure(in, base, size)
	                         : *r.checked_as;
	if (st.read_failed)
		return preview_failed(std::move(r), "reading the target for its preview failed: " +
		                                        error_text(errno));
	if (!wants_preview(st))
		return r; // JPEGs, videos and documents are not searched
	r.raw_lost = st.result == verdict::truncated || st.result == verdict::damaged;
	file_status there;
	if (!state.s.overwrite && in_target_folder(w, pv, &there)) {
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
	return write_preview(std::move(r), in, base, j, pv, f, modified, state, w);
}

// Puts the pending preview p in place, or says why not in r; it is thrown away where
// its file's target, pending with it, did not go in place. True where it went.
bool commit_preview(pending_target &p, file_result &r, int flush_err, bool target_lost,
                    batch_state &state)
{
	if (target_lost) {
		r.preview.clear();
		return false;
	}
	temp_file &t = p.t.file;
	commit c = commit::failed;
	int err = flush_err;
	if (err == 0) {
		std::lock_guard<std::mutex> hold(state.commit_lock);
		c = commit_temp(&t, p.to, state.s.overwrite);
		err = errno;
	}
	if (c == commit::done && close_temp(&t) != 0) {
		err = errno;
		uncommit_temp(t, p.to);
		c = commit::failed;
	}
	if (c == commit::done)
		return true;
	if (c == commit::exists) {
		r.preview = "exists";
		return false;
	}
	r.preview = "failed";
	r.detail += "; writing the preview failed: " + error_text(err);
	r.disk_full = r.disk_full || out_of_space(err);
	return false;
}

// Puts the pending target p in place, or fails its file, in r. True where it went.
bool commit_one(pending_target &p, file_result &r, int flush_err, batch_state &state)
{
	if (flush_err != 0) {
		r = failed(r, "flushing the target to the disk failed: " + error_text(flush_err),
		           out_of_space(flush_err));
		return false;
	}
	temp_file &t = p.t.file;
	r = commit_target(r, &t, p.to, *p.f, state);
	if (r.what == outcome::failed || r.what == outcome::exists)
		return false;
	if (close_temp(&t) != 0) {
		// A late write error: the target may not hold what was written.
		const int err = errno;
		uncommit_temp(t, p.to);
		r = write_failed(r, err);
		return false;
	}
	return true;
}

// Flushes the names that w's last batch gave, unless flushed says that the flush of
// this batch's data was that of their file system. A flush that fails is noted in
// state.names_error.
void flush_given_names(batch_state &state, worker &w, bool flushed)
{
	if (w.names_dir != nullptr && !flushed && flush_names(*w.names_dir) != 0)
		state.names_error.store(errno);
	w.names_dir.reset();
}

// Puts w's first pending target or preview in place (flush_err: the error of its
// flush, or 0) or fails it, and lets it go: one not put in place is removed. Settles
// its result in results, and notes its slot in settled. target_placed tells, and is
// set to, whether the last target went in place: a preview goes only with its file's.
// Returns the folder that the file went into, or nullptr.
std::shared_ptr<const folder_handle>
place_first(batch_state &state, worker &w, const std::vector<std::unique_ptr<file_result>> &results,
            int flush_err, std::vector<std::size_t> *settled, bool *target_placed)
{
	pending_target p = std::move(w.pending.front());
	w.pending.pop_front();
	file_result &r = *results[p.slot];
	bool placed = false;
	if (p.preview) {
		const bool lost = !settled->empty() && settled->back() == p.slot && !*target_placed;
		placed = commit_preview(p, r, flush_err, lost, state);
	} else {
		placed = *target_placed = commit_one(p, r, flush_err, state);
	}
	if (settled->empty() || settled->back() != p.slot)
		settled->push_back(p.slot);
	if (r.disk_full)
		state.stop.store(true);
	return placed ? p.t.file.in : nullptr;
}

} // namespace

void tracked_temp::track(batch_state *state)
{
	// One with no name leaves nothing behind.
	if (file.path.empty())
		return;
	state->temps.insert(file.path);
	state_ = state;
	known_as = file.path;
}

tracked_temp::tracked_temp(tracked_temp &&o) noexcept
    : file(std::move(o.file)), state_(std::exchange(o.state_, nullptr)),
      known_as(std::exchange(o.known_as, {}))
{
}

tracked_temp &tracked_temp::operator=(tracked_temp &&o) noexcept
{
	tracked_temp taken(std::move(o));
	std::swap(file, taken.file);
	std::swap(state_, taken.state_);
	std::swap(known_as, taken.known_as);
	return *this; // what was here goes with taken
}

tracked_temp::~tracked_temp()
{
	// Gone before it is forgotten: an interrupt in between still removes it.
	discard_temp(&file);
	if (state_ == nullptr)
		return;
	std::lock_guard<std::mutex> hold(state_->temp_lock);
	state_->temps.erase(known_as);
}

bool pending_full(const batch_state &state, const worker &w)
{
	// A flush of many targets costs hardly more than that of one; the bounds keep
	// open files within the system's limit and unflushed data within reason.
	constexpr std::int64_t batch_bytes = std::int64_t{256} << 20;
	return !w.pending.empty() && (w.pending.size() >= state.batch_files ||
	                              w.pending_bytes >= batch_bytes || !state.s.sync);
}

std::vector<std::size_t> commit_pending(batch_state &state, worker &w,
                                        const std::vector<std::unique_ptr<file_result>> &results,
                                        bool last)
{
	std::vector<temp_file *> temps(w.pending.size());
	std::transform(w.pending.begin(), w.pending.end(), temps.begin(),
	               [](pending_target &p) { return &p.t.file; });
	std::vector<int> errs(temps.size(), 0);
	const std::uint64_t device = temps.empty() ? 0 : temps[0]->st.device;
	// The flush of this batch's data is that of the names the last batch gave too,
	// where they are on its file system; else those are flushed on their own.
	const bool names_flushed = state.s.sync && !temps.empty() &&
	                           flush_temps(temps.data(), temps.size(), errs.data()) &&
	                           w.names_device == device;
	flush_given_names(state, w, names_flushed);
	std::vector<std::size_t> settled;
	std::shared_ptr<const folder_handle> placed_in; // a folder a file went in
	bool target_placed = true;
	for (const int err : errs)
		if (auto in = place_first(state, w, results, err, &settled, &target_placed))
			placed_in = std::move(in);
	// The names given reach the disk with the next batch's flush, or at the end.
	if (state.s.sync && placed_in != nullptr && placed_in->is_open()) {
		w.names_dir = std::move(placed_in);
		w.names_device = device;
	}
	if (last)
		flush_given_names(state, w, false);
	w.pending_bytes = 0;
	return settled;
}

file_result repair_file(const source_file &f, batch_state &state, worker &w)
{
	const settings &s = state.s;
	const std::size_t before = w.pending.size();
	file_result r = repair_only(f, state, w);
	if (!s.previews || r.what == outcome::failed || r.what == outcome::not_done ||
	    r.what == outcome::too_small || (r.checked && !r.raw))
		return r;
	// The preview comes from the repaired file, still pending under its temporary
	// file, or in a dry run from the source at its cut; from a target that exists
	// already, where the run leaves it alone.
	const bool from_source = s.dry_run && r.what != outcome::exists;
	const bool from_pending = w.pending.size() > before;
	const std::int64_t base = from_source ? r.cut : 0;
	std::FILE *in = nullptr;
	std::int64_t size = 0;
	std::int64_t modified = 0;
	source_handle opened;
	if (from_pending) {
		pending_target &target = w.pending.back();
		in = temp_stream(&target.t.file);
		modified = target.modified;
		file_status now;
		if (in == nullptr || query_stream(in, &now) != 0)
			return preview_failed(std::move(r),
			                      "reading the target for its preview failed: " +
			                          error_text(errno));
		size = now.size;
	} else {
		// The file's own folder is open already: the source's in a dry run, the
		// target's (where the preview goes too) where the target is there.
		const fs::path folder = f.relative.parent_path();
		const fs::path root = from_source ? s.source : state.target_at;
		const folder_handle &dir = from_source ? w.source_dir : *w.made_dir;
		if (open_source_in(dir, root / folder, f.relative.filename(), &opened) == 0) {
			in = source_stream(&opened);
			size = opened.st.size - base;
			modified = opened.modified;
		}
	}
	if (in == nullptr) {
		const int err = errno;
		close_source(&opened);
		return preview_failed(std::move(r), "reading the target for its preview failed: " +
		                                        error_text(err));
	}
	const std::string rel = shown(f.relative);
	const std::string name = preview_name(rel, [&state](const std::string &n) {
		return std::binary_search(state.folded_sources.begin(), state.folded_sources.end(),
		                          folded_hash(n));
	});
	r = save_preview(std::move(r), in, base, size, state.target_at / fs::u8path(name), f,
	                 modified, state, w);
	if (r.preview == "saved" || r.preview == "would save")
		r.preview += preview_renamed(rel, name);
	close_source(&opened);
	return r;
}
