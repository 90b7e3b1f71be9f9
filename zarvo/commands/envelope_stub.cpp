// Platform commands are not handled yet: they are accepted and dropped.
#include "zarvo/commands/envelope.h"

#include "zarvo_log.h"

extern "C" {

ZARVO_API int zarvo_parse_dev_app(ZARVOMessage *, zarvo_handle *) {
    DLOG(DLOG_INFO, "platform commands are not handled yet [%s][%d]\r\n");
    return 0;
}

ZARVO_API int zarvo_parse_dev_ipc(ZARVOMessage *, zarvo_handle *) {
    DLOG(DLOG_INFO, "platform commands are not handled yet [%s][%d]\r\n");
    return 0;
}

}  // extern "C"
