/*
 * Checks the format, length limit, level filter and destination of log lines, and the creation of
 * the log directory. The level and the callback are process-wide, so a test that changes them has
 * to restore DLOG_INFO and standard output for those that follow. The directory tests work on the
 * real file system and remove the directories they create.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "capture.h"
#include "zarvo_log.h"

namespace {

using zarvo_test::capture_stdout;

// Lower numbers are more severe. Level 7 lies beyond the info setting and is dropped, whereas -1
// passes the filter and is printed under the name "unknown".
TEST(Log, LevelsAndNames) {
    struct Case {
        int level;
        const char *name;  // nullptr: nothing printed
    } cases[] = {
        {DLOG_ERROR, "error"}, {DLOG_WARNING, "warning"}, {DLOG_INFO, "info"},
        {DLOG_DEBUG, nullptr}, {7, nullptr},              {-1, "unknown"},
    };
    for (const Case &c : cases) {
        std::string out = capture_stdout([&] { dlog_print(c.level, "hello %d [%s][%d]\r\n", 42, "fn", 7); });
        if (c.name == nullptr) {
            EXPECT_EQ("", out) << c.level;
            // Leaves before the pattern is built, since a std::string cannot be made from a null
            // name.
            continue;
        }
        std::regex line("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} \\[\\d+\\]\\[" + std::string(c.name) +
                        "\\] hello 42 \\[fn\\]\\[7\\]\r\n$");
        EXPECT_TRUE(std::regex_match(out, line)) << c.level << ": " << out;
    }
}

TEST(Log, MacroAddsFunctionAndLine) {
    // The format has three conversions but only "x" is passed; the macro supplies the function
    // name and line for the last two.
    std::string out = capture_stdout([] { DLOG(DLOG_INFO, "value %s [%s][%d]\r\n", "x"); });
    EXPECT_NE(out.find("] value x [operator()]["), std::string::npos) << out;  // the lambda is the caller
    EXPECT_EQ("\r\n", out.substr(out.size() - 2));
}

TEST(Log, LongMessageIsCutAt1020Characters) {
    std::string msg(2000, 'a');
    std::string out = capture_stdout([&] { dlog_print(DLOG_ERROR, "%s [%s][%d]\r\n", msg.c_str(), "f", 1); });
    // The limit counts the whole line including its prefix, so fewer than 1020 letters of the
    // message remain.
    EXPECT_EQ(1020u, out.size());
    EXPECT_EQ('a', out.back());  // cut: no line ending
}

TEST(Log, MessageThatJustFits) {
    // An empty message prints just the prefix, which gives its length without assuming how many
    // digits the bracketed number has.
    std::string probe = capture_stdout([] { dlog_print(DLOG_INFO, "%s", ""); });
    size_t prefix = probe.size();
    std::string msg(1020 - prefix, 'b');
    std::string out = capture_stdout([&] { dlog_print(DLOG_INFO, "%s", msg.c_str()); });
    EXPECT_EQ(1020u, out.size());
    // With a prefix of 40 characters the message has 980 and fills the line exactly; the extra "!"
    // would be character 1021 and is dropped.
    std::string over = capture_stdout([&] { dlog_print(DLOG_INFO, "%s!", msg.c_str()); });
    EXPECT_EQ(1020u, over.size());
}

TEST(Log, LevelSettingFiltersLines) {
    struct Case {
        int setting;
        int set_result;
        bool error, warning, info;  // printed at each level
    } cases[] = {
        {DLOG_ERROR, 0, true, false, false},  {DLOG_WARNING, 0, true, true, false},
        {DLOG_INFO, 0, true, true, true},     {DLOG_DEBUG, -1, true, true, true},
        {-1, -1, true, true, true},
    };
    for (const Case &c : cases) {
        // Starting from info each time shows that a refused setting changes nothing: DLOG_DEBUG
        // returns -1 and info lines are still printed.
        ASSERT_EQ(0, zarvo_set_log_level(DLOG_INFO));
        EXPECT_EQ(c.set_result, zarvo_set_log_level(c.setting)) << c.setting;
        bool printed[3];
        // Levels 0, 1 and 2 are error, warning and info, in the order of the expected columns.
        for (int level = 0; level < 3; ++level) {
            printed[level] = !capture_stdout([&] { dlog_print(level, "x [%s][%d]\r\n", "f", 1); }).empty();
        }
        EXPECT_EQ(c.error, printed[0]) << c.setting;
        EXPECT_EQ(c.warning, printed[1]) << c.setting;
        EXPECT_EQ(c.info, printed[2]) << c.setting;
    }
    zarvo_set_log_level(DLOG_INFO);
}

struct Received {
    int calls = 0;
    int level = -1;
    std::string line;
};

// user is the pointer given at registration. The line is copied so that the test can examine it
// after the callback has returned.
void record_line(int level, const char *line, void *user) {
    Received *r = static_cast<Received *>(user);
    ++r->calls;
    r->level = level;
    r->line = line;
}

TEST(Log, CallbackTakesTheLinesInsteadOfStandardOutput) {
    // The logger keeps a pointer to this object, so the callback has to be removed before the test
    // ends.
    Received got;
    zarvo_set_log_callback(record_line, &got);
    std::string out = capture_stdout([] { DLOG(DLOG_WARNING, "to host %d [%s][%d]\r\n", 3); });
    zarvo_set_log_level(DLOG_ERROR);
    // The level filter also applies to the callback: this line is dropped, and the call count
    // stays at 1.
    dlog_print(DLOG_INFO, "filtered [%s][%d]\r\n", "f", 1);
    zarvo_set_log_level(DLOG_INFO);
    zarvo_set_log_callback(nullptr, nullptr);
    std::string back = capture_stdout([] { dlog_print(DLOG_INFO, "stdout again [%s][%d]\r\n", "f", 1); });

    EXPECT_EQ("", out);
    EXPECT_EQ(1, got.calls);
    EXPECT_EQ(DLOG_WARNING, got.level);
    // The callback gets the complete line, with the same prefix and line ending as on standard
    // output.
    std::regex line("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} \\[\\d+\\]\\[warning\\] to host 3 \\[operator\\(\\)\\]\\[\\d+\\]\r\n$");
    EXPECT_TRUE(std::regex_match(got.line, line)) << got.line;
    EXPECT_NE(back.find("stdout again"), std::string::npos);
}

TEST(Log, SyncReturnsItsArgument) {
    EXPECT_EQ(5, dlog_sync(5));
    EXPECT_EQ(-3, dlog_sync(-3));
}

TEST(LogDirectory, ExistingAndNewDirectories) {
    EXPECT_EQ(0, log_module_init("./"));
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/zarvo-log-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    std::string dir = std::string(tmpl) + "/logs";
    ASSERT_EQ(0, log_module_init(dir.c_str()));
    struct stat st;
    ASSERT_EQ(0, stat(dir.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask removes the file type bits, leaving the permissions: access for the owner only.
    EXPECT_EQ(0700u, st.st_mode & 0777u);
    // The inner directory goes first, since rmdir removes only empty ones.
    rmdir(dir.c_str());
    rmdir(tmpl);
}

TEST(LogDirectory, NameLengthLimit) {
    // The directory buffer holds 255 characters and a terminator.
    std::string fits = "/tmp/" + std::string(250, 'e');
    // "/tmp/" has 5 characters, so 250 more make 255 and fit, while 251 make 256 and are one too
    // many.
    std::string too_long = "/tmp/" + std::string(251, 'e');
    // Clears a directory left by an interrupted run, so that finding it later proves it was
    // created here.
    rmdir(fits.c_str());
    EXPECT_EQ(-1, log_module_init(too_long.c_str()));
    EXPECT_NE(0, access(too_long.c_str(), F_OK));
    EXPECT_EQ(-1, log_module_init(nullptr));
    EXPECT_EQ(0, log_module_init(fits.c_str()));
    EXPECT_EQ(0, access(fits.c_str(), F_OK));
    rmdir(fits.c_str());
}

TEST(LogDirectory, UncreatableDirectoryFails) {
    // Directories cannot be made under /proc even by root, so this fails whichever user runs the
    // test.
    EXPECT_EQ(-1, log_module_init("/proc/zarvo-no-such/dir"));
}

}  // namespace
