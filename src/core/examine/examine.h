// One file examined: the only call a front end makes to decide. Where to cut it, what
// begins there and how whole it is, and for a raw file the preview to save; the front
// end then moves the bytes the record names and adds its own outcome.
#pragma once

#include <functional>
#include <string>

#include "record.h"
#include "source.h"

struct examine_options {
	bool first_marker = false; // cut at the first "II*", as cr2trim cuts
	bool decode = true;        // decode JPEGs (where the build can) to check their data
	bool previews = false;     // for a raw file, choose the preview to save
	// Asked only for a raw file whose preview is looked for: true where the preview's
	// file is there already, and is not chosen again (its state is exists). Empty: never.
	std::function<bool()> preview_exists;
	// The bytes are a repaired file already (a target an earlier run wrote), examined
	// for its preview: they are checked from their first byte, no cut is looked for,
	// and a JPEG is judged by its structure alone (not decoded).
	bool repaired = false;
};

// The record of the file that src holds, whose path under the chosen folder is name
// (its extension says what it announces). Where src cannot be read, its outcome is
// failed, not checked, and its detail says so (the front end may say more, as errno).
// With previews, the preview's state is saved where one is found (the front end says
// otherwise where it does not save it), none where none is, and its range in src is
// set; the name it is saved as is the front end's (preview_name).
file_record examine(const byte_source &src, const std::string &name, const examine_options &opts);

// What a record says where the source could not be read.
extern const char *const unreadable_source;
