// The version of the loaded library.
#include "zarvo_version.h"

extern "C" ZARVO_API const char *zarvo_version(void) { return ZARVO_VERSION_STRING; }
