// The tail copy on real file streams, and the copies and the scan on streams that fail
// at a chosen byte.
#include <csignal>
#include <cstdio>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "reference.h"
#include "support.h"
#include "trim.h"

namespace {

constexpr std::size_t B = trim_block_size;

TEST(CopyTail, CopiesExactlyTheTail)
{
	for (std::size_t n : {std::size_t{3}, std::size_t{1000}, B - 1, B, B + 1, 3 * B + 17}) {
		const bytes data = random_bytes(n, static_cast<std::uint32_t>(n));
		for (std::size_t offset : {std::size_t{0}, std::size_t{1}, n / 2, n - 3, n}) {
			SCOPED_TRACE("size " + std::to_string(n) + " offset " +
			             std::to_string(offset));
			std::FILE *source = stream_of(data);
			std::FILE *target = std::tmpfile();
			ASSERT_EQ(copy_tail(source, target, static_cast<std::int64_t>(offset)),
			          copy_done);
			EXPECT_EQ(contents(target),
			          bytes(data.begin() + static_cast<long>(offset), data.end()));
			std::fclose(source);
			std::fclose(target);
		}
	}
}

TEST(CopyTail, AgreesWithByteAtATimeReference)
{
	const bytes data = random_bytes(2 * B + 5, 7);
	std::FILE *source = stream_of(data);
	std::FILE *ours = std::tmpfile();
	std::FILE *plain = std::tmpfile();
	ASSERT_EQ(copy_tail(source, ours, 777), copy_done);
	reference::copy_tail(source, plain, 777);
	EXPECT_EQ(contents(ours), contents(plain));
	std::fclose(source);
	std::fclose(ours);
	std::fclose(plain);
}

using copy_function = int (*)(std::FILE *, std::FILE *, std::int64_t);

TEST(CopyTail, KernelAndBlockCopiesAgree)
{
	const bytes data = random_bytes(3 * B + 17, 8);
	for (std::size_t offset : {std::size_t{0}, std::size_t{4095}, B + 1}) {
		SCOPED_TRACE("offset " + std::to_string(offset));
		bytes results[2];
		const copy_function copies[2] = {copy_tail, copy_blocks};
		for (int i = 0; i < 2; ++i) {
			std::FILE *source = stream_of(data);
			std::FILE *target = std::tmpfile();
			// Something already written must stay in front of the copy.
			std::fputs("head", target);
			ASSERT_EQ(copies[i](source, target, static_cast<std::int64_t>(offset)),
			          copy_done);
			std::fputs("tail", target);
			results[i] = contents(target);
			std::fclose(source);
			std::fclose(target);
		}
		const bytes expected =
		    concat(concat(text("head"),
		                  bytes(data.begin() + static_cast<long>(offset), data.end())),
		           text("tail"));
		EXPECT_EQ(results[0], expected);
		EXPECT_EQ(results[1], expected);
	}
}

TEST(CopyTail, KernelAndBlockCopiesReportAFullFileAlike)
{
	// A file size limit makes every write past it fail, on any file system: run both
	// copies in a child that has one, and see what each returns.
	const copy_function copies[] = {copy_tail, copy_blocks};
	for (copy_function copy : copies) {
		std::FILE *source = stream_of(random_bytes(3 * B, 9));
		std::FILE *target = std::tmpfile();
		ASSERT_NE(target, nullptr);
		const pid_t pid = fork();
		if (pid == 0) {
			std::signal(SIGXFSZ, SIG_IGN);
			const rlimit limit{B / 2, RLIM_INFINITY};
			setrlimit(RLIMIT_FSIZE, &limit);
			int rc = copy(source, target, 0);
			if (rc == copy_done && std::fflush(target) != 0)
				rc = copy_write_failed;
			_exit(rc);
		}
		int status = 0;
		waitpid(pid, &status, 0);
		ASSERT_TRUE(WIFEXITED(status));
		EXPECT_EQ(WEXITSTATUS(status), copy_write_failed);
		std::fclose(source);
		std::fclose(target);
	}
}

TEST(CopyTail, ReadErrorIsReported)
{
	for (std::size_t fail_at : {std::size_t{0}, std::size_t{100}, B, B + 100}) {
		SCOPED_TRACE("read fails at " + std::to_string(fail_at));
		fault_stream s{random_bytes(3 * B, 3), 0, fail_at};
		std::FILE *source = open_failing_reader(&s);
		std::FILE *target = std::tmpfile();
		EXPECT_EQ(copy_tail(source, target, 0), copy_read_failed);
		EXPECT_EQ(copy_blocks(source, target, 0), copy_read_failed);
		std::fclose(source);
		std::fclose(target);
	}
}

TEST(CopyTail, WriteErrorIsReported)
{
	// A block goes straight to the file, so its failure shows at once; a write that
	// stays in the stream's buffer fails when it is flushed, which the caller checks.
	for (std::size_t fail_at : {std::size_t{0}, std::size_t{5}, B - 1, B + 7}) {
		SCOPED_TRACE("write fails at " + std::to_string(fail_at));
		fault_stream sink{{}, 0, fail_at};
		std::FILE *source = stream_of(random_bytes(2 * B, 4));
		std::FILE *target = open_failing_writer(&sink);
		EXPECT_EQ(copy_tail(source, target, 0), copy_write_failed);
		std::fclose(source);
		std::fclose(target);
	}
	fault_stream sink{{}, 0, 10};
	std::FILE *source = stream_of(random_bytes(100, 5));
	std::FILE *target = open_failing_writer(&sink);
	const bool failed = copy_tail(source, target, 0) != copy_done || std::fflush(target) != 0;
	EXPECT_TRUE(failed);
	std::fclose(source);
	std::fclose(target);
}

TEST(FindHeaderOffset, ReadErrorIsNotTakenForTheEnd)
{
	// A marker lies past the failing spot; the reference would quietly return 0.
	for (std::size_t fail_at : {std::size_t{0}, std::size_t{10}, B + 5}) {
		fault_stream s{with_marker_at(bytes(2 * B, 0), 2 * B - 10), 0, fail_at};
		std::FILE *f = open_failing_reader(&s);
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(find_header_offset(f, static_cast<std::int64_t>(s.data.size())), -1)
		    << "read fails at " << fail_at;
		std::fclose(f);
	}
}

// A read or a write that fails past the first block of a file with no marker: the
// scan reads it all first, and the copy meets the fault after it has written a block.
TEST(CopyTail, ReportsReadAndWriteErrorsPastTheFirstBlock)
{
	trim_buffer buf;
	fault_stream in{without_marker(random_bytes(3 * B, 5)), 0, B + 9};
	std::FILE *source = open_failing_reader(&in);
	std::FILE *target = std::tmpfile();
	EXPECT_EQ(find_header_offset(source, 3 * B, &buf), -1);
	EXPECT_EQ(copy_tail(source, target, 0, &buf), copy_read_failed);
	std::fclose(source);
	std::fclose(target);
	fault_stream out{{}, 0, B / 2};
	source = stream_of(without_marker(random_bytes(3 * B, 6)));
	target = open_failing_writer(&out);
	EXPECT_EQ(find_header_offset(source, 3 * B, &buf), 0);
	EXPECT_EQ(copy_tail(source, target, 0, &buf), copy_write_failed);
	std::fclose(source);
	std::fclose(target);
}

} // namespace
