/* Checks for the example camera's unit-test programs: CHECK counts a failed
 * condition and prints it with the case being checked (gs_case), and
 * checks_result gives main's exit code. */
#ifndef CAMERA_TEST_CHECK_H
#define CAMERA_TEST_CHECK_H

#include <stdio.h>

static int gs_failures;
static const char *gs_case = "";

#define CHECK(cond)                                                        \
    do {                                                                   \
        if (!(cond)) {                                                     \
            fprintf(stderr, "%s:%d: %s: check failed: %s\n", __FILE__,     \
                    __LINE__, gs_case, #cond);                             \
            ++gs_failures;                                                 \
        }                                                                  \
    } while (0)

/* 0 when every check passed ("<what> checks passed" is printed), else 1. */
static inline int checks_result(const char *what) {
    if (gs_failures != 0) {
        fprintf(stderr, "%d checks failed\n", gs_failures);
        return 1;
    }
    printf("%s checks passed\n", what);
    return 0;
}

#endif
