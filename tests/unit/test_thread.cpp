/*
 * Starts threads through the ipc_thread calls and compares what was asked for with what the thread
 * sees of itself. The body fills a record on the test's stack under its mutex, and the test waits
 * for done before it reads the record. The error cases pass the same body and record, so done
 * staying false shows that the body did not run.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>
#include <sys/prctl.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "runtime/thread.h"

namespace {

// What a started thread saw of itself on entry.
struct Seen {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::string name;
    int detach_state = -1;
    size_t stack_size = 0;
    void *arg = nullptr;
};

// Reads its own attributes before taking the lock. The initial state of -1 matches neither detach
// state, so a failed pthread_getattr_np shows up as a mismatch in the test. Returning the argument
// lets a joining test check the thread's result.
void *record_self(void *arg) {
    Seen *seen = static_cast<Seen *>(arg);
    char name[IPC_THREAD_NAME_LEN + 1] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    pthread_attr_t attr;
    int state = -1;
    size_t stack = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getdetachstate(&attr, &state);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    }
    std::lock_guard<std::mutex> lock(seen->m);
    seen->name = name;
    seen->detach_state = state;
    seen->stack_size = stack;
    seen->arg = arg;
    seen->done = true;
    // Notified with the mutex held, so the test cannot get past its wait and destroy the record
    // while notify_all still uses cv.
    seen->cv.notify_all();
    return arg;
}

std::string own_name() {
    char name[IPC_THREAD_NAME_LEN + 1] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    return name;
}

// The third name has 22 characters; Linux keeps 15 plus the terminator, hence zarvo_dispose_m.
TEST(ThreadStart, NameStackAndDetachStateAreSetBeforeTheBodyRuns) {
    const struct {
        const char *name;
        unsigned flags;
        size_t stack;
        std::string expected_name;  // empty: the creator's
    } cases[] = {
        {"zarvo_ping_proc", IPC_THREAD_DETACHED, IPC_THREAD_STACK_SMALL, "zarvo_ping_proc"},
        {"cli_server", IPC_THREAD_JOINABLE, IPC_THREAD_STACK_LARGE, "cli_server"},
        {"zarvo_dispose_msg_proc", IPC_THREAD_DETACHED, IPC_THREAD_STACK_LARGE, "zarvo_dispose_m"},
        {nullptr, IPC_THREAD_JOINABLE, IPC_THREAD_STACK_SMALL, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        Seen seen;
        pthread_t tid;
        ASSERT_EQ(0, ipc_thread_start(&tid, c.name, c.stack, c.flags, record_self, &seen));
        bool joinable = (c.flags & IPC_THREAD_JOINABLE) != 0;
        if (joinable) {
            void *ret = nullptr;
            ASSERT_EQ(0, pthread_join(tid, &ret));
            EXPECT_EQ(&seen, ret);
        }
        // Detached threads cannot be joined, so only this wait covers them. After a join done is
        // already true and the wait returns at once.
        std::unique_lock<std::mutex> lock(seen.m);
        ASSERT_TRUE(seen.cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.done; }));
        // A thread started without a name inherits its creator's.
        EXPECT_EQ(c.expected_name.empty() ? own_name() : c.expected_name, seen.name);
        EXPECT_EQ(joinable ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED, seen.detach_state);
        EXPECT_GE(seen.stack_size, c.stack);
        EXPECT_EQ(&seen, seen.arg);
    }
}

TEST(ThreadStart, CreationErrorIsReturnedAndTheBodyNeverRuns) {
    Seen seen;
    // A stack below the minimum is refused by pthread_attr_setstacksize.
    EXPECT_EQ(EINVAL, ipc_thread_start(nullptr, "too_small", PTHREAD_STACK_MIN - 1, IPC_THREAD_DETACHED,
                                       record_self, &seen));
    EXPECT_EQ(EINVAL, ipc_thread_start(nullptr, "no_body", IPC_THREAD_STACK_SMALL, IPC_THREAD_DETACHED, nullptr,
                                       &seen));
    EXPECT_EQ(EINVAL, ipc_thread_create(nullptr, PTHREAD_STACK_MIN - 1, record_self, &seen));
    std::lock_guard<std::mutex> lock(seen.m);
    EXPECT_FALSE(seen.done);
}

}  // namespace
