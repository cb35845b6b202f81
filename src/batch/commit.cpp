// The targets and previews of a worker's files put in place: made durable in batches
// (one flush for many), then given their names by rename or link, and the results of
// their files settled; and the temporary files they are made in, known to the
// interrupt's clean-up.
#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "batch.h"
#include "job.h"
#include "system.h"

file_result failed(file_result r, const std::string &why, bool disk_full)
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

std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> identity(const file_status &st)
{
	return {st.device, st.id[0], st.id[1]};
}

std::string collision(const fs::path &other, bool folded)
{
	return "its target is also the target of " + shown(other) +
	       (folded ? " (the names differ only in case or accents, which many drives "
	                 "ignore): not written"
	               : ", written in this run (the drive takes the two names for one): not "
	                 "written");
}

file_result write_failed(file_result r, int err)
{
	return failed(std::move(r), "writing the target failed: " + error_text(err),
	              out_of_space(err));
}

namespace {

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

// Puts the pending preview p in place, or says why not in r; it is thrown away where
// its file's target, pending with it, did not go in place. True where it went.
bool commit_preview(pending_target &p, file_result &r, int flush_err, bool target_lost,
                    batch_state &state)
{
	if (target_lost) {
		r.preview.state = preview_state::not_looked;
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
		r.preview.state = preview_state::exists;
		return false;
	}
	r.preview.state = preview_state::failed;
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
