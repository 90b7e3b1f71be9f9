// The CA file path shared by every TLS connection; guarded by a mutex since
// the host may set it while a request on another thread reads it.
#include "zarvo/trusted_ca.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "runtime/lock.h"
#include "zarvo_log.h"

namespace {

pthread_mutex_t gs_trusted_ca_mutex = PTHREAD_MUTEX_INITIALIZER;
char gs_trusted_ca_file[ZARVO_TRUSTED_CA_PATH_LEN] = ZARVO_DEFAULT_TRUSTED_CA_FILE;

static_assert(sizeof(ZARVO_DEFAULT_TRUSTED_CA_FILE) <= ZARVO_TRUSTED_CA_PATH_LEN, "default path fits");

// A regular file this process can open for reading.
bool readable_file(const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_LARGEFILE);
    if (fd < 0) return false;
    struct stat64 st;  // a 32-bit stat fails with EOVERFLOW on large sizes and inode numbers
    bool ok = fstat64(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return ok;
}

}  // namespace

extern "C" {

ZARVO_API int zarvo_set_trusted_ca_file(const char *pem_path) {
    if (pem_path == nullptr) {
        DLOG(DLOG_ERROR, "trusted ca file is null [%s][%d]\r\n");
        return -1;
    }
    size_t len = strnlen(pem_path, ZARVO_TRUSTED_CA_PATH_LEN);
    if (len == 0 || len >= ZARVO_TRUSTED_CA_PATH_LEN) {
        DLOG(DLOG_ERROR, "trusted ca file path len %u out of contrl [%s][%d]\r\n", static_cast<unsigned>(len));
        return -1;
    }
    if (!readable_file(pem_path)) {
        DLOG(DLOG_ERROR, "trusted ca file %s not readable [%s][%d]\r\n", pem_path);
        return -1;
    }
    ipc_lock_guard lock(&gs_trusted_ca_mutex);
    std::memcpy(gs_trusted_ca_file, pem_path, len + 1);
    return 0;
}

int zarvo_get_trusted_ca_file(char *out, size_t out_len) {
    if (out == nullptr) return -1;
    ipc_lock_guard lock(&gs_trusted_ca_mutex);
    size_t len = strnlen(gs_trusted_ca_file, sizeof(gs_trusted_ca_file));
    if (len >= out_len) {
        if (out_len > 0) out[0] = '\0';
        return -1;
    }
    std::memcpy(out, gs_trusted_ca_file, len + 1);
    return 0;
}

}  // extern "C"
