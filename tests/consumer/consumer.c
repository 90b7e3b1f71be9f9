/* A host's smallest use of the library: it compiles against the installed
 * headers, links libzarvo.so and checks that headers and library agree. */
#include <stdio.h>
#include <string.h>

#include "zarvo.h"

int main(void) {
    const char *loaded = zarvo_version();
    if (loaded == NULL || strcmp(loaded, ZARVO_VERSION_STRING) != 0) {
        printf("consumer: headers %s, library %s\n", ZARVO_VERSION_STRING, loaded ? loaded : "(null)");
        return 1;
    }
    printf("consumer linked zarvo %s\n", loaded);
    return 0;
}
