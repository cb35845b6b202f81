// The run: the walk, the workers, and the one thread that owns every output (the
// progress line, the report rows in path order, the summary).
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <new>
#include <numeric>
#include <system_error>
#include <thread>

#include "batch.h"
#include "report.h"
#include "system.h"

namespace {

// What the workers hand to the output thread.
struct shared_results {
	std::vector<std::unique_ptr<file_result>> results; // a file's, from when it is repaired
	std::vector<file_record> summaries;                // a file's, once its row is written
	std::unique_ptr<std::atomic<bool>[]> done;
	std::atomic<std::size_t> next{0};
	std::atomic<std::size_t> files_done{0};
	std::atomic<std::int64_t> bytes_done{0};
	std::atomic<unsigned> workers_left{0};
	std::mutex lock;
	std::condition_variable changed;
};

// Repairs file i of w into out's results, its targets and preview left pending in me,
// marked as its; done at once where nothing of it is pending. A full disk stops the run.
void repair_one(std::size_t i, const walk_result &w, batch_state &state, worker &me,
                shared_results &out)
{
	const std::size_t before = me.pending.size();
	file_result r = repair_file(w.files[i], state, me);
	if (r.disk_full)
		state.stop.store(true);
	out.results[i] = std::make_unique<file_result>(std::move(r));
	out.bytes_done += w.files[i].size;
	out.files_done += 1;
	for (std::size_t k = before; k < me.pending.size(); ++k)
		me.pending[k].slot = i;
	// The output thread looks every tenth of a second: waking it for each file
	// would cost more than a small file's repair.
	if (me.pending.size() == before)
		out.done[i].store(true);
}

// A worker: repairs the files of w that no other has taken, one at a time, and puts
// their targets in place in batches, until all are taken or the run stops.
void work(const walk_result &w, batch_state &state, shared_results &out)
{
	worker me;
	me.buf.reset(new (std::nothrow) trim_buffer);
	const auto settle = [&](bool last) {
		for (const std::size_t i : commit_pending(state, me, out.results, last))
			out.done[i].store(true);
	};
	for (;;) {
		const std::size_t i = out.next.fetch_add(1);
		if (i >= w.files.size() || state.stop.load() || interrupted() != 0 ||
		    me.buf == nullptr)
			break;
		repair_one(i, w, state, me, out);
		if (pending_full(state, me))
			settle(false);
	}
	// After an interrupt nothing more goes in place: what is pending is not done.
	if (interrupted() == 0)
		settle(true);
	out.workers_left -= 1;
	std::lock_guard<std::mutex> hold(out.lock);
	out.changed.notify_all();
}

// Writes the report rows from *row on that are done, in path order, and keeps of each
// file what the summary needs, letting go of the rest; with all, every row left, those
// not done too (their results, where a worker is still at them, are not touched).
void report_done(const report_file &report, const settings &s, const walk_result &w,
                 shared_results &out, std::size_t *row, bool all)
{
	for (; *row < w.files.size() && (all || out.done[*row].load()); ++*row) {
		const source_file &f = w.files[*row];
		file_result none;
		file_result &r = out.done[*row].load() ? *out.results[*row] : none;
		if (report.stream != nullptr)
			write_report_row(report, s, f, r);
		take_earlier_verdict(report, s, f, &r);
		out.summaries[*row] = summary_entry(f, r);
		if (&r != &none)
			out.results[*row].reset();
	}
}

// Removes every unfinished target, and holds the workers back from starting others
// or renaming any into place, for good: the process ends next.
void stop_for_interrupt(batch_state &state)
{
	state.stop.store(true);
	state.temp_lock.lock();
	state.commit_lock.lock();
	for (const auto &t : state.temps) {
		std::error_code ec;
		fs::remove(t, ec);
	}
}

std::int64_t total_bytes(const walk_result &w)
{
	return std::accumulate(w.files.begin(), w.files.end(), std::int64_t{0},
	                       [](std::int64_t n, const source_file &f) { return n + f.size; });
}

// Says so, on standard error, where what is to be written will not fit.
void check_free_space(const settings &s, const walk_result &w)
{
	fs::path where = s.target;
	std::error_code ec;
	while (!where.empty() && !fs::exists(where, ec) && where != where.parent_path())
		where = where.parent_path();
	const fs::space_info space = fs::space(where.empty() ? fs::path(".") : where, ec);
	const std::int64_t need = total_bytes(w);
	if (!ec && space.available < static_cast<std::uintmax_t>(need))
		std::fprintf(stderr,
		             "cr2trim-batch: %s to write, but only %s free where the targets go: "
		             "the batch stops when the disk is full\n",
		             human_bytes(need).c_str(),
		             human_bytes(static_cast<std::int64_t>(space.available)).c_str());
}

// Ends the run: the rest of the report, the summary, and the status.
int finish(const batch_state &state, const walk_result &w, shared_results &out, report_file &report,
           std::size_t row, progress *p, const batch_end &end)
{
	const settings &s = state.s;
	report_done(report, s, w, out, &row, true);
	if (report.stream != nullptr)
		for (const auto &u : w.unreadable)
			write_report_unread(report, s, u);
	clear_progress(p);
	print_summary(stdout, s, w, out.summaries, end);
	bool failed = !end.why.empty() || !w.unreadable.empty();
	for (const auto &f : out.summaries)
		failed = failed || f.what == outcome::failed || f.what == outcome::not_done ||
		         f.preview.state == preview_state::failed;
	if (const int err = state.names_error.load()) {
		std::fprintf(stderr,
		             "cr2trim-batch: flushing the targets' names to the disk failed: %s; "
		             "after a power cut some may be missing, and a run again makes them\n",
		             std::error_code(err, std::generic_category()).message().c_str());
		failed = true;
	}
	if (report.stream != nullptr && close_report(s, &report) != 0) {
		std::fprintf(stderr, "cr2trim-batch: writing the report failed: %s\n",
		             std::error_code(errno, std::generic_category()).message().c_str());
		failed = true;
	}
	if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
		failed = true;
	return failed ? 1 : 0;
}

// Whether the drive TARGET lies on takes names that differ only in case for one: asked
// of TARGET (root), or in a dry run where it is not there yet, of the nearest folder
// above it that is, where it will be made.
bool target_folds_names(const settings &s, const folder_handle &root)
{
	if (!root.is_none())
		return folds_names(root, !s.dry_run);
	fs::path up = fs::absolute(s.target);
	while (up.has_relative_path()) {
		up = up.parent_path();
		fs::path at;
		const folder_handle above = open_target_root(up, &at);
		if (!above.is_none())
			return folds_names(above, false);
	}
	return true;
}

// True where the report cannot be written, as a usage error says on standard error: the
// report is a file of its own, never a source or a target, never written over a file
// that is not a report.
bool report_refused(const settings &s, const walk_result &w)
{
	const std::string why = s.report.empty() ? std::string() : report_conflict(s, w);
	if (!why.empty())
		std::fprintf(stderr, "cr2trim-batch: %s\nRun with --help for more information.\n",
		             why.c_str());
	return !why.empty();
}

// Says on standard error that TARGET cannot be opened, for errno. Returns 1.
int cannot_open_target(const settings &s)
{
	std::fprintf(stderr, "cr2trim-batch: cannot open %s: %s\n",
	             shown_text(shown(s.target)).c_str(),
	             std::error_code(errno, std::generic_category()).message().c_str());
	return 1;
}

// Makes TARGET where it is missing, opens it (*root, reached at *at) and holds it for
// this run alone; in a dry run it is only opened, where it is there. Returns 0, or says
// why not on standard error and returns 1.
int open_target(const settings &s, folder_handle *root, fs::path *at)
{
	// One run at a time into a TARGET: the second would take the first one's
	// temporary files for leftovers. A dry run writes nothing and takes no lock.
	std::error_code ec;
	if (!s.dry_run && !fs::create_directories(s.target, ec) && ec) {
		std::fprintf(stderr, "cr2trim-batch: cannot make %s: %s\n",
		             shown_text(shown(s.target)).c_str(), ec.message().c_str());
		return 1;
	}
	*root = open_target_root(s.target, at);
	if (root->is_none() && !(s.dry_run && errno == ENOENT))
		return cannot_open_target(s);
	if (s.dry_run)
		return 0;
	const int held = lock_target_folder(*root, *at);
	if (held == 1) {
		std::fprintf(stderr,
		             "cr2trim-batch: another cr2trim-batch is writing into %s; let it "
		             "finish, then run again\n",
		             shown_text(shown(s.target)).c_str());
		return 1;
	}
	return held == 0 ? 0 : cannot_open_target(s);
}

// Readies state for the run over w into TARGET (root, reached at at, which state holds
// from now on): how many targets one flush holds, what tells the targets apart, and the
// leftovers of a run cut off, removed (in a dry run counted) into end.
void prepare(batch_state *state, const walk_result &w, folder_handle root, const fs::path &at,
             batch_end *end)
{
	const settings &s = state->s;
	state->target_at = root.is_none() ? s.target : at;
	state->target_root = std::move(root);
	state->batch_files = files_one_flush_holds(s.jobs);
	if (s.sync && !s.dry_run)
		reserve_handles(state->batch_files * 2 * std::max(s.jobs, 1U) + 64);
	note_folded_names(w, state, target_folds_names(s, state->target_root));
	end->leftovers = remove_leftovers(state->target_root, state->target_at, s.dry_run);
}

// Readies out for the results of w's files and starts the workers on them: as many as
// the settings ask for, and no more than there are files.
std::vector<std::thread> start_workers(const walk_result &w, batch_state &state,
                                       shared_results &out)
{
	out.results.resize(w.files.size());
	out.summaries.resize(w.files.size());
	out.done.reset(new std::atomic<bool>[w.files.size()]());
	const auto jobs = static_cast<unsigned>(
	    std::min<std::size_t>(state.s.jobs, std::max<std::size_t>(w.files.size(), 1)));
	out.workers_left = jobs;
	std::vector<std::thread> workers;
	for (unsigned i = 0; i < jobs; ++i)
		workers.emplace_back(work, std::cref(w), std::ref(state), std::ref(out));
	return workers;
}

// Writes the report rows that are done and draws the progress, about ten times a
// second, until the workers are all done; returns the rows written. On an interrupt,
// ends the run and the process there.
std::size_t follow_workers(batch_state &state, const walk_result &w, shared_results &out,
                           report_file &report, progress *p, batch_end *end)
{
	const std::int64_t bytes = total_bytes(w);
	std::size_t row = 0;
	for (;;) {
		{
			std::unique_lock<std::mutex> hold(out.lock);
			out.changed.wait_for(hold, std::chrono::milliseconds(100));
		}
		report_done(report, state.s, w, out, &row, false);
		draw_progress(p, out.files_done.load(), w.files.size(), out.bytes_done.load(),
		              bytes);
		if (const int sig = interrupted()) {
			stop_for_interrupt(state);
			end->why =
			    "Interrupted: unfinished targets removed; run again to do the rest";
			finish(state, w, out, report, row, p, *end);
			end_as_interrupted(sig);
		}
		if (out.workers_left.load() == 0)
			return row;
	}
}

// Says on standard error that the report cannot be written, for errno. Returns 1.
int cannot_write_report(const settings &s)
{
	std::fprintf(stderr, "cr2trim-batch: cannot write the report %s: %s\n",
	             shown_text(shown(s.report)).c_str(),
	             std::error_code(errno, std::generic_category()).message().c_str());
	return 1;
}

// Waits for the workers to end, draws the progress line a last time, and says in end
// why the run stopped where the disk of the targets filled.
void end_workers(std::vector<std::thread> &workers, const batch_state &state, const walk_result &w,
                 const shared_results &out, progress *p, batch_end *end)
{
	for (auto &t : workers)
		t.join();
	draw_progress(p, out.files_done.load(), w.files.size(), out.bytes_done.load(),
	              total_bytes(w), true);
	if (state.stop.load())
		end->why =
		    "Stopped: the disk that the targets go to is full; free some space and run "
		    "again to do the rest";
}

} // namespace

int run_batch(const settings &s)
{
	watch_interrupts();
	guard_mappings();
	const walk_result w = walk_source(s);
	if (report_refused(s, w))
		return 2;
	fs::path at;
	folder_handle root;
	if (open_target(s, &root, &at) != 0)
		return 1;
	report_file report;
	if (!s.report.empty() && open_report(s, &report) != 0)
		return cannot_write_report(s);
	batch_state state(s);
	batch_end end;
	prepare(&state, w, std::move(root), at, &end);
	check_free_space(s, w);

	shared_results out;
	std::vector<std::thread> workers = start_workers(w, state, out);

	progress p;
	start_progress(&p, !s.quiet && stderr_is_terminal());
	const std::size_t row = follow_workers(state, w, out, report, &p, &end);
	end_workers(workers, state, w, out, &p, &end);
	return finish(state, w, out, report, row, &p, end);
}
