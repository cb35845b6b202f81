// The page's thumbnails where the module has no JPEG decoder: none.
extern "C" {

// No thumbnail: null (see web/thumbnail.cpp).
const unsigned char *cr2_thumbnail(const unsigned char *, double, int)
{
	return nullptr;
}

int cr2_thumbnail_width()
{
	return 0;
}

int cr2_thumbnail_height()
{
	return 0;
}

} // extern "C"
