// One file's work in the folder program: the source opened and examined once, the
// target written from the record's cut and the preview from the record's range, each
// into a temporary file left pending for commit.cpp to put in place.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "batch.h"
#include "decode.h"
#include "examine.h"
#include "job.h"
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

file_result read_failed(file_result r)
{
	const int err = errno;
	return failed(std::move(r), "reading the source failed: " + error_text(err));
}

// The file of this run that already has the target that st describes, or nullptr.
const fs::path *written_as(batch_state &state, const file_status &st)
{
	std::lock_guard<std::mutex> hold(state.commit_lock);
	const auto it = state.written.find(identity(st));
	return it != state.written.end() ? &it->second->relative : nullptr;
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

file_result copy_failed(file_result r, int status)
{
	const int err = errno;
	return status == copy_read_failed ? read_failed(std::move(r))
	                                  : write_failed(std::move(r), err);
}

// Writes the source from cut into t: a file in the worker's buffer in one write (the
// bytes examined), a larger one by the copy of the tail (in the kernel where it can),
// whose size is then checked against the source's.
file_result write_target(file_result r, const source_view &v, std::int64_t cut, temp_file *t)
{
	if (v.in_buffer) {
		const auto n = static_cast<std::size_t>(v.size - cut);
		if (n > 0 && write_temp(t, v.bytes + cut, n) != 0)
			return write_failed(r, errno);
		return r;
	}
	std::FILE *out = temp_stream(t);
	if (out == nullptr)
		return write_failed(r, errno);
	const int copied = copy_tail(v.file, out, cut, v.buf);
	if (copied != copy_done)
		return copy_failed(r, copied);
	if (std::fflush(out) != 0)
		return write_failed(r, errno);
	// What was examined is what was copied, unless the source changed in between.
	file_status written_st;
	if (query_stream(out, &written_st) != 0 || written_st.size != v.size - cut)
		return failed(r, "reading the source failed: its size changed as it was read");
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

// The name f's preview is saved under, under TARGET, as shown: one that no source of
// the run has, on a drive that ignores case.
std::string preview_name_of(const source_file &f, const batch_state &state)
{
	return preview_name(shown(f.relative), [&state](const std::string &n) {
		return std::binary_search(state.folded_sources.begin(), state.folded_sources.end(),
		                          folded_hash(n));
	});
}

// True where the preview named pv (as preview_name_of gives it) is there already and
// is left alone.
bool preview_there(const std::string &pv, const batch_state &state, const worker &w)
{
	file_status st;
	return state.s.previews && !state.s.overwrite &&
	       in_target_folder(w, state.target_at / fs::u8path(pv), &st);
}

// What the batch asks of examine: with previews, unless the one named pv is there
// already (preview_there, asked only where the file is a raw one).
examine_options examining(const std::string &pv, const batch_state &state, const worker &w)
{
	examine_options o;
	o.first_marker = state.s.first_marker;
	o.decode = state.s.decode;
	o.previews = state.s.previews;
	o.preview_exists = [&pv, &state, &w] { return preview_there(pv, state, w); };
	return o;
}

// r with the record of its examination, that of the source seen through v, as o asks.
// Fails r where v could not be read.
file_result examined(file_result r, const source_view &v, const examine_options &o)
{
	const file_record found = examine(source_of(v), r.name, o);
	if (found.what == outcome::failed)
		return read_failed(r);
	if (mapping_failed())
		return failed(r, "reading the source failed: " + error_text(EIO) +
		                     " (a bad sector, or the file changed as it was read)");
	static_cast<file_record &>(r) = found;
	return r;
}

file_result write_preview(file_result r, const source_view &v, const fs::path &pv,
                          const source_file &f, std::int64_t modified, batch_state &state,
                          worker &w);

// Writes the target to, the source seen through v and last changed at modified from
// cut on, and leaves it, whole, pending in w. r is the file's, as it is where the
// target is not written.
file_result write_pending(file_result r, const source_view &v, std::int64_t cut,
                          std::int64_t modified, const fs::path &to, const source_file &f,
                          batch_state &state, worker &w)
{
	tracked_temp t;
	const int err = begin_temp(to, state, w, &t);
	if (err < 0)
		return r; // the batch stopped: not done
	if (err > 0)
		return failed(r, "making the target failed: " + error_text(err), out_of_space(err));
	r = write_target(r, v, cut, &t.file);
	if (r.what != outcome::failed && finish_temp(&t.file, modified) != 0)
		r = write_failed(r, errno);
	if (r.what == outcome::failed)
		return r; // and t is removed
	// A large target starts on its way to the disk now: the batch's flush waits less.
	if (state.s.sync && !v.in_buffer)
		start_writeback(t.file);
	w.pending_bytes += v.size - cut;
	w.pending.push_back({std::move(t), to, &f, 0, false, modified});
	return r;
}

// Repairs an open source, seen through v and last changed at modified, into to: leaves
// the target, whole, pending in w, and its preview after it. r holds the file's name;
// where the target is not written, what was found is not kept.
file_result repair_open(file_result r, const source_view &v, std::int64_t modified,
                        const fs::path &to, const source_file &f, batch_state &state, worker &w)
{
	const std::string pv = state.s.previews ? preview_name_of(f, state) : std::string();
	file_result done = examined(r, v, examining(pv, state, w));
	if (done.what == outcome::failed)
		return done;
	if (done.preview.state == preview_state::saved)
		done.preview.as = preview_renamed(done.name, pv);
	if (state.s.dry_run) {
		if (done.preview.state == preview_state::saved)
			done.preview.state = preview_state::would_save;
		return done;
	}
	const std::size_t before = w.pending.size();
	r = write_pending(r, v, done.cut, modified, to, f, state, w);
	if (w.pending.size() == before)
		return r;
	if (done.preview.state != preview_state::saved)
		return done;
	return write_preview(std::move(done), v, state.target_at / fs::u8path(pv), f, modified,
	                     state, w);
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

// Settles r where f's target is there already, as there says, and is not to be
// replaced: failed where it is no regular file or the target of another file of this
// run, else exists unless the run overwrites. True where r is settled.
bool settled_by_target(file_result *r, const file_status &there, batch_state &state)
{
	if (!there.is_regular) {
		*r = failed(*r, not_regular_target);
		return true;
	}
	if (!state.s.dry_run) {
		if (const fs::path *other = written_as(state, there)) {
			*r = failed(*r, collision(*other, false));
			return true;
		}
	}
	if (state.s.overwrite)
		return false;
	r->what = outcome::exists;
	return true;
}

// Sees the open source src through *v: read whole into the worker's buffer where it
// fits, else a stream over it, mapped through *reader where it can be. A large file is
// so scanned where it lies, and copied by the system. False where it cannot be read.
bool view_source(source_handle *src, worker &w, mapped_reader *reader, source_view *v)
{
	const bool small = src->st.size <= static_cast<std::int64_t>(sizeof w.buf->bytes);
	std::FILE *stream = small ? nullptr : source_stream(src);
	const unsigned char *mapped = small || stream == nullptr ? nullptr : map_source(src);
	*reader = mapped_reader{src, mapped, src->st.size};
	*v = source_view{stream,      src->st.size,
	                 w.buf.get(), small ? w.buf->bytes : nullptr,
	                 small,       mapped != nullptr ? reader : nullptr};
	return small ? read_source(src, w.buf->bytes, static_cast<std::size_t>(src->st.size)) == 0
	             : stream != nullptr;
}

// Opens the source f and repairs it into to, unless the target there already (there,
// or nullptr where there is none) is the source itself; closes it after.
file_result repair_source(file_result r, const source_file &f, const fs::path &to,
                          const file_status *there, batch_state &state, worker &w)
{
	source_handle src;
	const int err = open_in_source_folder(f, state.s, w, &src);
	if (err == not_regular)
		return failed(r, not_regular_source);
	if (err != 0)
		return failed(r, "opening the source failed: " + error_text(err));
	mapped_reader reader{};
	source_view v{};
	const bool readable = view_source(&src, w, &reader, &v);
	if (there != nullptr && same_file(src.st, *there))
		r = failed(r, "source and target are the same file");
	else if (!readable)
		r = read_failed(r);
	else
		r = repair_open(r, v, src.modified, to, f, state, w);
	close_source(&src);
	return r;
}

// Repairs (or looks at) the file itself.
file_result repair_only(const source_file &f, batch_state &state, worker &w)
{
	const fs::path to = state.target_at / f.relative;
	file_result r;
	r.name = shown(f.relative);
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
	if (exists && settled_by_target(&r, there, state))
		return r;
	return repair_source(r, f, to, exists ? &there : nullptr, state, w);
}

// r with its preview failed, for why.
file_result preview_failed(file_result r, const std::string &why)
{
	r.preview.state = preview_state::failed;
	r.detail += "; " + why;
	return r;
}

// r with its preview not saved, as the run stopped first (a full disk).
file_result preview_not_saved(file_result r)
{
	r.preview.state = preview_state::not_saved;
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

// Copies the preview that r names of the source seen through v into t.
bool copy_preview(const file_result &r, const source_view &v, temp_file *t, trim_buffer *buf)
{
	if (v.in_buffer)
		return write_temp(t, v.bytes + r.preview.offset,
		                  static_cast<std::size_t>(r.preview.length)) == 0;
	std::FILE *out = temp_stream(t);
	return out != nullptr && copy_range(v.file, r.preview.offset, r.preview.length, out, buf);
}

// Writes the preview that r names, of the source seen through v, to pv, the safe way:
// under a temporary file, left pending in w to be flushed and put in place with the
// target.
file_result write_preview(file_result r, const source_view &v, const fs::path &pv,
                          const source_file &f, std::int64_t modified, batch_state &state,
                          worker &w)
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
	if (!copy_preview(r, v, &t.file, w.buf.get()) || finish_temp(&t.file, modified) != 0) {
		const int e = errno;
		r.disk_full = out_of_space(e);
		return preview_failed(std::move(r), "writing the preview failed: " + error_text(e));
	}
	w.pending_bytes += r.preview.length;
	w.pending.push_back({std::move(t), pv, &f, 0, true, modified});
	return r;
}

// The preview of a target that is there already, and is left alone (r says so): found
// in it, and saved beside it unless that is there too.
file_result preview_of_existing(file_result r, const source_file &f, batch_state &state, worker &w)
{
	const fs::path to = state.target_at / f.relative;
	source_handle opened;
	std::FILE *in = nullptr;
	if (open_source_in(*w.made_dir, to.parent_path(), f.relative.filename(), &opened) == 0)
		in = source_stream(&opened);
	const std::string pv = preview_name_of(f, state);
	examine_options o = examining(pv, state, w);
	o.repaired = true;
	const file_record found =
	    in != nullptr ? examine(stream_source(in, opened.st.size), r.name, o) : file_record{};
	const int err = errno;
	if (in == nullptr || found.what == outcome::failed) {
		close_source(&opened);
		return preview_failed(std::move(r), "reading the target for its preview failed: " +
		                                        error_text(err));
	}
	r.raw_lost = found.raw_lost;
	r.preview = found.preview;
	if (r.preview.state == preview_state::saved)
		r.preview.as = preview_renamed(r.name, pv);
	if (r.preview.state == preview_state::saved && state.s.dry_run)
		r.preview.state = preview_state::would_save;
	else if (r.preview.state == preview_state::saved) {
		const source_view v{in, opened.st.size, w.buf.get(), nullptr, false, nullptr};
		r = write_preview(std::move(r), v, state.target_at / fs::u8path(pv), f,
		                  opened.modified, state, w);
	}
	close_source(&opened);
	return r;
}

} // namespace

file_result repair_file(const source_file &f, batch_state &state, worker &w)
{
	file_result r = repair_only(f, state, w);
	// The preview of a file written now was saved with it; that of a target there
	// already, which the run leaves alone, comes from the target.
	if (!state.s.previews || r.what != outcome::exists)
		return r;
	return preview_of_existing(std::move(r), f, state, w);
}
