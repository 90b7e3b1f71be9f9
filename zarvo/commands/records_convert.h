// Conversions between the host's records and codes and the platform's JSON:
// resolution, codec and stream codes; time domains, areas, lines and
// coordinate pairs in both directions. No shared state, any thread.
#ifndef ZARVO_COMMANDS_RECORDS_CONVERT_H
#define ZARVO_COMMANDS_RECORDS_CONVERT_H

#include <cjson/cJSON.h>
#include <stdint.h>

#include "zarvo_export.h"
#include "zarvo_records.h"

// Buffer of a resolution text such as "1920x1080".
#define ZARVO_RESOLUTION_TEXT_LEN 16
// Days a time domain can name: the seven weekdays.
#define ZARVO_TIME_DOMAIN_DAYS 7

extern "C" {

// Host resolution code to its text, written into buf (len bytes, always
// terminated). 0, or -1 for an unknown code (buf then holds "").
ZARVO_API int zarvo_resolution_to_string(int code, char *buf, int len);
// Host codec code to the platform's: 96 -> 1, 265 -> 2, else -1.
ZARVO_API int zarvo_code_type_to_zarvo(int code_type);
// Stream number to the platform's: 0 -> 1, 1 -> 2, else -1.
ZARVO_API int zarvo_stream_type_to_zarvo(int stream_type);
// Platform live-view "value" to the host code: 0 -> 1, 1 and 2 -> 0, else -1.
ZARVO_API int zarvo_resolution_to_protocol(int value);
// Host live-view code to the notice code: 0 -> 2, 1 -> 1, else -1.
ZARVO_API int zarvo_resolution_to_zarvo(int host);

// Builders: each creates a JSON value into *out (owned by the caller) and
// returns 0, or -1 (logged) with *out null when cJSON cannot allocate.
//
// "timeDomain": [{"week", "planList": [{"startTime", "endTime"}]}], periods
// grouped by their start day, groups in order of first appearance. At most
// ZARVO_TIME_DOMAIN_DAYS groups: a period naming an eighth day is left out
// with a warning. num below 0 counts as 0.
ZARVO_API int zarvo_pack_time_domain(cJSON **out, period *periods, int num);
// Array of num area objects {"beginX", "beginY", "endX", "endY"}.
ZARVO_API int zarvo_pack_detect_area(cJSON **out, rectangle *areas, int num);
// One area object.
ZARVO_API int zarvo_pack_detect_max_min_area(cJSON **out, rectangle *area);
// Array of num line objects {"beginX", "beginY", "endX", "endY"}.
ZARVO_API int zarvo_pack_detect_line(cJSON **out, point *begin, point *end, int num);
// Array of num pair objects {"ax", "ay", "bx", "by"}.
ZARVO_API int zarvo_pack_coordinate_ab(cJSON **out, point *a, point *b, int num);

// Reads a "timeDomain" array into periods; *num is the capacity on entry and
// the count on return. Each time is "hour:minute"; a text that does not
// parse keeps the previous period's values (0 for the first). 0, or -1
// (logged) for a null array or a missing member.
ZARVO_API int zarvo_get_time_domain(cJSON *array, period *periods, int *num);
// Reads "beginX", "beginY", "endX", "endY" into out; 0 or -1.
ZARVO_API int zarvo_get_area(cJSON *obj, int32_t out[4]);
// Reads "ax", "ay", "bx", "by" into out; 0 or -1.
ZARVO_API int zarvo_get_coordinate_ab(cJSON *obj, int32_t out[4]);

}  // extern "C"

// An area read by zarvo_get_area as a rectangle: begin and end are swapped
// where end is the smaller, then width and height are the differences
// (wrapping like the host's 32-bit fields).
rectangle zarvo_area_to_rectangle(const int32_t area[4]);

namespace zarvo_cmd {

// Reads up to n integers separated by sep from text, as sscanf with "%d"
// and sep between them would ("8:30" with ':' gives 8 and 30), except that
// a value beyond the int range saturates. Returns how many were read; the
// later entries of out are left as they were.
int scan_ints(const char *text, char sep, int *out, int n);

}  // namespace zarvo_cmd

#endif
