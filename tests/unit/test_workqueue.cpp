/*
 * Runs the work queue on its real threads and checks the order, the repeats and the refusals it
 * promises, then checks the exit status that ipc_system returns. The queue tests control timing by
 * holding every worker in a callback, queueing items while nothing can run, and freeing one worker
 * to drain them in order. Callbacks and test meet in the fixture's state, guarded by one mutex and
 * signalled through one condition variable. Workers must be parked before items are queued, and
 * the gates opened before the fixture goes away. Refusals are recognised by the log lines captured
 * from standard output.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "capture.h"
#include "runtime/workqueue.h"

namespace {

using zarvo_test::capture_stdout;
using zarvo_test::count_of;

// Bounds the waits on condition variables, so a queue that loses an item fails its test instead of
// hanging the run.
constexpr auto kDeadline = std::chrono::seconds(10);

// Work items that hold a worker until their own gate opens, so a test can
// park all five threads and then let exactly one of them drain the queue in
// order. Also records which items ran, in the order they ran.
class WorkQueue : public ::testing::Test {
protected:
    // The address of this struct is the callback's argument, so it carries the fixture and the
    // number of the gate it waits for.
    struct blocker {
        WorkQueue *self;
        size_t index;
        ipc_work work;
    };
    struct recorded {
        WorkQueue *self;
        int id;
        ipc_work work;
    };

    void SetUp() override { ASSERT_EQ(0, ipc_workqueue_module_init()); }

    // Opens every gate and waits for the held callbacks to leave, because they use the fixture's
    // mutex and gates, which are destroyed after this. The wait releases the lock, so the
    // callbacks can go on.
    void TearDown() override {
        std::unique_lock<std::mutex> lock(mutex_);
        open_.fill(true);
        cond_.notify_all();
        cond_.wait_for(lock, kDeadline, [&] { return running_ == 0; });
        EXPECT_EQ(0, running_);
    }

    // Counts itself in, which is what park_all_workers waits for, then sleeps until its own gate
    // opens. The sleep releases the mutex, so the other callbacks can enter meanwhile.
    static void hold(void *p) {
        blocker *b = static_cast<blocker *>(p);
        WorkQueue *t = b->self;
        std::unique_lock<std::mutex> lock(t->mutex_);
        ++t->running_;
        t->cond_.notify_all();
        t->cond_.wait_for(lock, kDeadline, [&] { return t->open_[b->index]; });
        --t->running_;
        t->cond_.notify_all();
    }

    static void record(void *p) {
        recorded *r = static_cast<recorded *>(p);
        std::lock_guard<std::mutex> lock(r->self->mutex_);
        r->self->ran_.push_back(r->id);
        r->self->cond_.notify_all();
    }

    // Parks every worker; true once all five are held.
    bool park_all_workers() {
        // A held callback does not return, so each of these items needs a thread of its own. The
        // count reaches the thread total only when no worker is left for other items.
        for (size_t i = 0; i < blockers_.size(); ++i) {
            blockers_[i].self = this;
            blockers_[i].index = i;
            ipc_init_work(&blockers_[i].work, hold, &blockers_[i]);
            ipc_schedule_work(&blockers_[i].work);
        }
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kDeadline, [&] { return running_ == IPC_WORKQUEUE_THREAD_CNT; });
    }

    // Frees one worker; the other four stay parked in their callbacks.
    void release_one_worker() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_[0] = true;
        cond_.notify_all();
    }

    recorded *make_item(int id) {
        items_.push_back(recorded{this, id, {}});
        return &items_.back();
    }

    bool wait_ran(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kDeadline, [&] { return ran_.size() >= n; });
    }

    // Returns a copy made under the lock, so the caller can compare it while workers may still be
    // adding ids.
    std::vector<int> ran() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ran_;
    }

    // Guards running_, open_ and ran_, which workers and the test both touch.
    std::mutex mutex_;
    std::condition_variable cond_;
    int running_ = 0;
    std::array<bool, IPC_WORKQUEUE_THREAD_CNT> open_{};
    std::array<blocker, IPC_WORKQUEUE_THREAD_CNT> blockers_{};
    std::vector<int> ran_;
    std::deque<recorded> items_;  // stable addresses: items must not move once queued
};

// Formats the address with %p so that it can be matched against the address in the log line.
std::string pointer_text(const void *p) {
    char buf[32];
    snprintf(buf, sizeof(buf), "%p", p);
    return buf;
}

TEST_F(WorkQueue, ItemsRunInQueueOrder) {
    ASSERT_TRUE(park_all_workers());
    for (int id = 0; id < 8; ++id) {
        recorded *r = make_item(id);
        ipc_init_work(&r->work, record, r);
        ipc_schedule_work(&r->work);
    }
    release_one_worker();
    ASSERT_TRUE(wait_ran(8));
    EXPECT_EQ(std::vector<int>({0, 1, 2, 3, 4, 5, 6, 7}), ran());
}

TEST_F(WorkQueue, SchedulingAWaitingItemAgainIsDroppedOnce) {
    ASSERT_TRUE(park_all_workers());
    recorded *x = make_item(1);
    recorded *y = make_item(2);
    ipc_init_work(&x->work, record, x);
    ipc_init_work(&y->work, record, y);
    // The workers are parked, so x is certainly still waiting when it is scheduled again. With a
    // free worker it might already have run, and the repeat would be valid.
    std::string out = capture_stdout([&] {
        ipc_schedule_work(&x->work);
        ipc_schedule_work(&x->work);
        ipc_schedule_work(&y->work);
    });
    EXPECT_EQ(1u, count_of(out, "Repeat schedule, address(" + pointer_text(&x->work) + ") [ipc_push_work]["))
        << out;
    // Counting without the address as well shows that y was not reported.
    EXPECT_EQ(1u, count_of(out, "Repeat schedule"));
    release_one_worker();
    // One worker runs the queue in order, so y having run means x is done.
    ASSERT_TRUE(wait_ran(2));
    EXPECT_EQ(std::vector<int>({1, 2}), ran());
}

struct self_requeue {
    std::mutex m;
    std::condition_variable cv;
    int runs = 0;
    ipc_work work;
};

// Queues its own item from inside the callback, on the first run only. It holds the mutex while
// doing so, so a second worker that picks the item up at once waits until this run has finished.
void run_and_requeue_once(void *p) {
    self_requeue *s = static_cast<self_requeue *>(p);
    std::lock_guard<std::mutex> lock(s->m);
    if (++s->runs == 1) ipc_schedule_work(&s->work);
    s->cv.notify_all();
}

TEST_F(WorkQueue, ARunningItemMayBeQueuedAgain) {
    self_requeue s;
    ipc_init_work(&s.work, run_and_requeue_once, &s);
    bool twice = false;
    std::string out = capture_stdout([&] {
        ipc_schedule_work(&s.work);
        std::unique_lock<std::mutex> lock(s.m);
        twice = s.cv.wait_for(lock, kDeadline, [&] { return s.runs == 2; });
    });
    EXPECT_TRUE(twice);
    EXPECT_EQ(0u, count_of(out, "Repeat schedule")) << out;
}

void never_called(void *) { ADD_FAILURE() << "item without a function ran"; }

TEST_F(WorkQueue, InvalidItemsAreRefused) {
    ipc_work no_func;
    ipc_init_work(&no_func, never_called, nullptr);
    // Cleared after initialisation, so the missing function is the only thing wrong with the item.
    no_func.func = nullptr;
    struct {
        ipc_work *w;
        const char *expected;
    } const cases[] = {
        {nullptr, "[error] Invalid para, work((nil)) [ipc_schedule_work]["},
        {&no_func, "[error] Invalid para, func((nil)) [ipc_schedule_work]["},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        std::string out = capture_stdout([&] { ipc_schedule_work(c.w); });
        EXPECT_EQ(1u, count_of(out, c.expected)) << out;
    }
    std::string out = capture_stdout([] { ipc_init_work(nullptr, never_called, nullptr); });
    EXPECT_EQ(1u, count_of(out, "[error] Invalid para, work((nil)) [ipc_init_work]["));
}

// Thread names of this process, counted.
std::map<std::string, int> thread_names() {
    std::map<std::string, int> names;
    DIR *dir = opendir("/proc/self/task");
    // An empty map makes the thread count 0, so the test fails and does not pass unseen.
    if (dir == nullptr) return names;
    while (const dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        // A thread may end between the listing and this read; its name then cannot be read and it
        // is left out.
        if (std::getline(comm, name)) ++names[name];
    }
    closedir(dir);
    return names;
}

TEST_F(WorkQueue, FiveNamedThreadsAndASecondInitStartsNoMore) {
    // SetUp has already initialised the module, so this is the repeated call, which must succeed
    // without adding threads.
    ASSERT_EQ(0, ipc_workqueue_module_init());
    std::map<std::string, int> names = thread_names();
    int workers = 0;
    for (const auto &n : names) {
        // Looking for the prefix at position 0 only makes this a "starts with" test.
        if (n.first.rfind("wq-thread-", 0) == 0) workers += n.second;
    }
    EXPECT_EQ(IPC_WORKQUEUE_THREAD_CNT, workers);
    for (int i = 0; i < IPC_WORKQUEUE_THREAD_CNT; ++i) {
        EXPECT_EQ(1, names["wq-thread-" + std::to_string(i)]) << i;
    }
}

TEST(System, NullCommandIsRefused) {
    int ret = 0;
    std::string out = capture_stdout([&] { ret = ipc_system(nullptr); });
    EXPECT_EQ(-1, ret);
    EXPECT_EQ(1u, count_of(out, "[warning] Invalid para, cmd_line((nil)) [ipc_system]["));
}

// A host that ignores SIGCHLD would make system() lose the child's status;
// the call must still see it and leave the host's setting as it was.
TEST(System, ReturnsTheStatusEvenWhenSigchldIsIgnored) {
    struct sigaction ign;
    struct sigaction saved;
    sigemptyset(&ign.sa_mask);
    ign.sa_flags = 0;
    ign.sa_handler = SIG_IGN;
    ASSERT_EQ(0, sigaction(SIGCHLD, &ign, &saved));

    int status = ipc_system("exit 3");

    struct sigaction after;
    // Restores the saved setting and reads the one ipc_system left, in one call. It comes before
    // the assertions, so a failing one cannot leave SIGCHLD ignored for later tests.
    sigaction(SIGCHLD, &saved, &after);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(3, WEXITSTATUS(status));
    EXPECT_EQ(SIG_IGN, after.sa_handler);
}

}  // namespace
