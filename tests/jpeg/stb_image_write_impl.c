/* An independent encoder of baseline streams for the decoder's header tests:
 * Debian's single-header stb_image_write, compiled here once (without the
 * sanitizers' undefined-behaviour checks, which it was not written for). */
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
