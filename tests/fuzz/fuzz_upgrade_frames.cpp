// Upgrade-server frames as the block loop hands them to UPGRADE_RecvMsgSync:
// issue and reset commands, start responses, file transfers and
// abnormality reports, with the version and context files in a directory of
// the run's own. Input: frames, each a 2-byte length and its bytes. Oracles
// (each input starts without files): every answer is the error number a
// model of the frame checks gives (lengths, XOR, block number, block size,
// abnormality codes, message types); and the version file holds exactly the
// data of the blocks accepted since the last start response, in order.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "upgrade/upgrade_file.h"
#include "upgrade/upgrade_protocol.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string gs_dir, gs_ver_path, gs_ctx_path;

void remove_files() {
    unlink(gs_ver_path.c_str());
    unlink(gs_ctx_path.c_str());
    rmdir(gs_dir.c_str());
}

uint8_t xor_of(const uint8_t *p, size_t n) {
    uint8_t x = 0;
    for (size_t i = 0; i < n; ++i) x = static_cast<uint8_t>(x ^ p[i]);
    return x;
}

// The short-frame check: 3 header bytes, the length byte, the XOR byte.
int short_check(const Bytes &f, int len_err, int xor_err) {
    if (f.size() < 3 || size_t(f[1]) + 3 != f.size()) return len_err;
    if (xor_of(f.data() + 3, f[1]) != f[2]) return xor_err;
    return UPGRADE_OK;
}

Bytes file_bytes(const std::string &path) {
    Bytes out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    int c;
    while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return out;
}

// What the model knows of the context.
struct Model {
    bool context = false;  // an issue command set the context up
    bool started = false;  // a start response was accepted
    bool exact = true;     // false after a second issue command (it may resume)
    uint32_t block = 0;
    Bytes file;
    int issues = 0;
};

int expected(Model &m, const Bytes &f) {
    switch (f[0]) {
        case UPGRADE_MSG_ISSUE_COMMAND: {
            if (++m.issues > 1) m.exact = false;
            m.context = true;
            int rc = short_check(f, UPGRADE_ERR_CMD_LENGTH, UPGRADE_ERR_CMD_XOR);
            if (rc != UPGRADE_OK) return rc;
            if (f.size() < UPGRADE_ISSUE_CMD_FIXED_LEN || UPGRADE_ISSUE_CMD_FIXED_LEN + size_t(f[47]) > f.size())
                return UPGRADE_ERR_CMD_LENGTH;
            return UPGRADE_OK;
        }
        case UPGRADE_MSG_START_RESPONSE: {
            if (!m.context) return UPGRADE_ERR_CONTEXT;
            int rc = short_check(f, UPGRADE_ERR_LENGTH, UPGRADE_ERR_XOR);
            if (rc != UPGRADE_OK) return rc;
            if (f[1] < 6) return UPGRADE_ERR_LENGTH;
            return UPGRADE_OK;
        }
        case UPGRADE_MSG_FILE_TRANSFER: {
            if (!m.context) return UPGRADE_ERR_CONTEXT;
            if (f.size() < 8) return UPGRADE_ERR_LENGTH;
            const uint32_t payload = uint32_t(f[1]) << 24 | uint32_t(f[2]) << 16 | uint32_t(f[3]) << 8 | f[4];
            if (payload < 2 || payload != f.size() - 6) return UPGRADE_ERR_LENGTH;
            if (xor_of(f.data() + 6, payload) != f[5]) return UPGRADE_ERR_XOR;
            if ((uint32_t(f[6]) << 8 | f[7]) != m.block) return UPGRADE_ERR_BLOCK;
            if (payload - 2 > UPGRADE_FILE_BUF_LEN) return UPGRADE_ERR_LENGTH;
            return UPGRADE_OK;
        }
        case UPGRADE_MSG_ABNORMAL: {
            int rc = short_check(f, UPGRADE_ERR_LENGTH, UPGRADE_ERR_XOR);
            if (rc != UPGRADE_OK) return rc;
            if (f[1] < 2) return UPGRADE_ERR_LENGTH;
            return f[4] == 2 ? UPGRADE_ERR_ABNORMAL_2 : f[4] == 0 ? UPGRADE_ERR_ABNORMAL_0 : UPGRADE_ERR_ABNORMAL;
        }
        case UPGRADE_MSG_RESET_COMMAND: return -1;  // checked only for a crash
        default: return UPGRADE_ERR_MSG_TYPE;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    zarvo_fuzz::quiet_logs();
    char dir[] = "/tmp/zarvo-fuzz-upgrade-XXXXXX";
    FUZZ_CHECK(mkdtemp(dir) != nullptr);
    gs_dir = dir;
    gs_ver_path = gs_dir + "/ver";
    gs_ctx_path = gs_dir + "/ctx";
    std::atexit(remove_files);
    FUZZ_CHECK(UPGRADE_SetVerFilePath(gs_ver_path.c_str(), static_cast<int>(gs_ver_path.size())) == 0);
    FUZZ_CHECK(UPGRADE_SetVerCtxFilePath(gs_ctx_path.c_str(), static_cast<int>(gs_ctx_path.size())) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    unlink(gs_ver_path.c_str());
    unlink(gs_ctx_path.c_str());
    UPGRADE_GetVerCtx()->magic = 0;  // no context until an issue command
    Model m;
    zarvo_fuzz::Reader in(data, size);
    while (in.left() > 0) {
        const std::string text = in.bytes(in.u16() % 9000);
        if (text.empty()) continue;
        const Bytes f(text.begin(), text.end());
        const int want = expected(m, f);
        const int rc = UPGRADE_RecvMsgSync(f.data(), static_cast<uint32_t>(f.size()));
        if (!m.exact) continue;
        if (want >= 0) FUZZ_CHECK(rc == want || (want == UPGRADE_OK && rc == UPGRADE_ERR_FILE));
        if (rc != UPGRADE_OK) continue;
        if (f[0] == UPGRADE_MSG_START_RESPONSE) {
            m.started = true;
            m.block = 1;
            m.file.clear();
        } else if (f[0] == UPGRADE_MSG_FILE_TRANSFER) {
            m.file.insert(m.file.end(), f.begin() + 8, f.end());
            ++m.block;
        }
        if (m.started) FUZZ_CHECK(file_bytes(gs_ver_path) == m.file);
    }
    return 0;
}
