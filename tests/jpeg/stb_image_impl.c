/* The independent decoder of the end-to-end tests: Debian's single-header
 * stb_image, compiled here once (without the sanitizers' undefined-behaviour
 * checks, which it was not written for). */
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>
