// cr2trim-batch end to end, the previews it saves beside the raw files.
#include <algorithm>
#include <csignal>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support_batch.h"
#include "tiff_maker.h"

namespace fs = std::filesystem;

namespace {

// The source already holds two JPEGs under the first names the preview of x.cr2 would take,
// .preview.jpg and .preview-2.jpg. The preview must move on to .preview-3.jpg, and both JPEGs must
// arrive in the target unchanged.
TEST_F(Batch, APreviewNeverTakesTheNameOfASourceFile)
{
	const fs::path examples(CR2TRIM_EXAMPLES);
	// A CR2 with a JPEG preview, behind garbage.
	put("x.cr2", concat(repeated(0, 100),
	                    tail_from(read_file(examples / "recup_dir.2" / "f0003.cr2"), 712)));
	const bytes own = read_file(examples / "recup_dir.2" / "f0005.jpg");
	put("x.cr2.preview.jpg", own);
	put("x.cr2.preview-2.jpg", own);
	// In the second pass the target already holds preview-3 from the first. Overwriting reuses
	// that name and does not go on to a fourth, yet still spares the names that belong to sources.
	for (const bool overwrite : {false, true}) {
		const run_result r =
		    repair(overwrite ? std::vector<std::string>{"--previews", "--overwrite"}
		                     : std::vector<std::string>{"--previews"});
		ASSERT_EQ(r.status, 0) << r.out << r.err;
		EXPECT_EQ(read_file(dst / "x.cr2.preview.jpg"), own) << overwrite;
		EXPECT_EQ(read_file(dst / "x.cr2.preview-2.jpg"), own) << overwrite;
		EXPECT_TRUE(fs::exists(dst / "x.cr2.preview-3.jpg")) << overwrite;
		const report_rows rows = report();
		EXPECT_EQ(rows.at("x.cr2").at("preview"), "saved as x.cr2.preview-3.jpg");
		EXPECT_NE(r.out.find("Previews saved: 1"), std::string::npos) << r.out;
	}
}

} // namespace
