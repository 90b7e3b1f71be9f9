// The MP4 writer: alarm clips and writer instances made from real encoder
// output, checked with ffprobe/ffmpeg and with the test's own box reader.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "capture.h"
#include "h264_stream.h"
#include "zarvo/media/mp4/h264_sps.h"
#include "zarvo/media/mp4/mp4_clip.h"
#include "zarvo_mp4.h"

namespace {

using zarvo_test::AccessUnit;
using zarvo_test::be16;
using zarvo_test::be32;
using zarvo_test::Box;
using zarvo_test::find_box;
using zarvo_test::read_file;

// In milliseconds, which is also the number in the clip's file name. The boxes count seconds from
// 1904, so the creation field expected below is 1546272000 + 2082844800 = 3629116800.
constexpr uint64_t kClipTime = 1546272000000ULL;  // 2019-01-01 00:00:00 UTC

std::string test_clip_path() { return std::string(ZARVO_SOURCE_DIR) + "/tests/data/h264-720p25.h264"; }

// The decode checks need both programs. An ARM build reports none, so those checks drop out there
// while the box layout is still verified byte by byte.
bool host_tools() {
#if defined(__arm__)
    return false;
#else
    return access("/usr/bin/ffprobe", X_OK) == 0 && access("/usr/bin/ffmpeg", X_OK) == 0;
#endif
}

// Each test gets its own clip directory.
// A full flash for as long as it lives: files of this process cannot grow
// past bytes (writes beyond fail with EFBIG, SIGXFSZ ignored).
class FileSizeLimit {
public:
    // The signal is ignored before the limit drops, because the default action of SIGXFSZ ends the
    // process instead of letting the write return an error. Any step that fails leaves ok_ false,
    // so a test must check ok() before it relies on the limit.
    explicit FileSizeLimit(rlim_t bytes) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        if (getrlimit(RLIMIT_FSIZE, &old_) != 0 || sigaction(SIGXFSZ, &ignore, &prev_) != 0) return;
        struct rlimit small = old_;
        // Only the soft limit changes. The hard limit stays as it was, so the destructor can raise
        // the soft one again without privileges.
        small.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    // Runs on an early return from a failed ASSERT too, so later tests don't inherit the small
    // limit. The limit goes back up before the signal gets its old action.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        sigaction(SIGXFSZ, &prev_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool ok() const { return ok_; }

private:
    // Limit and signal action as found, kept for the destructor to put back.
    struct rlimit old_ {};
    struct sigaction prev_ {};
    bool ok_ = false;
};

class Mp4Test : public testing::Test {
protected:
    // mkdtemp replaces the X's in tmpl itself, so the name is read from there afterwards. The
    // writer puts the file name straight behind this setting, hence the trailing slash, and the
    // length passed includes the NUL.
    void SetUp() override {
        char tmpl[] = "/tmp/zarvo_mp4_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = std::string(tmpl) + "/";
        ASSERT_EQ(set_alarm_mp4_file_path(dir_.c_str(), static_cast<uint32_t>(dir_.size() + 1)), 0);
    }
    // Abort comes first, so a clip left open by a failed assertion is dropped while its directory
    // still exists. The path setting is global to the writer and would otherwise still point to
    // the deleted directory.
    void TearDown() override {
        mp4_abort();
        const char here[] = "./";
        set_alarm_mp4_file_path(here, sizeof(here));
        std::filesystem::remove_all(dir_);
    }

    // Rebuilds the writer's naming, setting + time in decimal + ".mp4", so the tests find the file
    // without asking the writer.
    std::string clip_path(uint64_t t) const { return dir_ + std::to_string(t) + ".mp4"; }

    // Directory order is unspecified: callers compare a single name or sort the result first.
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (const auto &e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path().filename());
        return out;
    }

    // Writes the access units as one alarm clip; returns the file.
    std::vector<uint8_t> write_clip(const std::vector<AccessUnit> &aus, uint64_t t = kClipTime) {
        EXPECT_EQ(mp4_init(t), 0);
        for (const AccessUnit &au : aus) {
            EXPECT_EQ(write_fram_to_mp4_file(au.bytes.data(), static_cast<uint32_t>(au.bytes.size()),
                                             au.idr ? ZARVO_MP4_KEY_FRAME : ZARVO_MP4_OTHER_FRAME),
                      0);
        }
        EXPECT_EQ(mp4_close(), 0);
        return read_file(clip_path(t));
    }

    std::string dir_;
};

// head is the payload offset of the first entry and count_at that of the entry count. For stss and
// stco these are 8 and 4, since the payload opens with four bytes of version and flags and the
// count follows.
std::vector<uint32_t> u32_table(const Box &b, size_t head, size_t count_at) {
    std::vector<uint32_t> out;
    const uint32_t n = be32(b.payload + count_at);
    for (uint32_t i = 0; i < n; ++i) out.push_back(be32(b.payload + head + 4 * i));
    return out;
}

// Everything the box table fixes, checked against what was fed.
void expect_clip_layout(const std::vector<uint8_t> &file, const std::vector<AccessUnit> &aus, uint32_t width,
                        uint32_t height, uint32_t sample_duration, uint32_t creation) {
    // The fixed start of the file: ftyp with 32 bytes, wide with 8 and the mdat header with 8. The
    // first sample therefore begins at offset 48.
    ASSERT_GE(file.size(), 48u);
    const Box ftyp = find_box(file, "ftyp");
    ASSERT_TRUE(ftyp.found);
    EXPECT_EQ(ftyp.size, 32u);
    // The explicit length 24 is needed because the text contains NULs. "\000" takes all three
    // octal digits, so the 3 after it is the first letter of the brand "3gp6".
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(ftyp.payload), 24),
              std::string("3gp6\0\0\1\0003gp63gp53gp4avc1", 24));
    EXPECT_EQ(find_box(file, "wide").offset, 32u);
    const Box mdat = find_box(file, "mdat");
    ASSERT_TRUE(mdat.found);
    EXPECT_EQ(mdat.offset, 40u);

    const uint32_t count = static_cast<uint32_t>(aus.size());
    const Box mvhd = find_box(file, "moov/mvhd");
    ASSERT_EQ(mvhd.size, 108u);
    EXPECT_EQ(be32(mvhd.payload + 4), creation);
    EXPECT_EQ(be32(mvhd.payload + 8), creation);
    EXPECT_EQ(be32(mvhd.payload + 12), 1000u);
    // The movie runs in milliseconds and the media in 1/30000 s, so ticks are divided by 30: 75
    // frames of 1200 make 90000 ticks, or 3000 ms. The division rounds down. tkhd and elst use the
    // same movie unit, mdhd the ticks.
    EXPECT_EQ(be32(mvhd.payload + 16), count * sample_duration / 30);
    // The next free track ID, which must be above the one track's ID of 1.
    EXPECT_EQ(be32(mvhd.payload + 96), 2u);

    const Box tkhd = find_box(file, "moov/trak/tkhd");
    ASSERT_EQ(tkhd.size, 92u);
    EXPECT_EQ(be32(tkhd.payload), 15u);
    EXPECT_EQ(be32(tkhd.payload + 12), 1u);
    EXPECT_EQ(be32(tkhd.payload + 20), count * sample_duration / 30);
    // Width and height are 16.16 fixed point here, but plain 16-bit integers in avc1 below.
    EXPECT_EQ(be32(tkhd.payload + 76), width << 16);
    EXPECT_EQ(be32(tkhd.payload + 80), height << 16);

    const Box elst = find_box(file, "moov/trak/edts/elst");
    ASSERT_EQ(elst.size, 28u);
    EXPECT_EQ(be32(elst.payload + 8), count * sample_duration / 30);

    const Box mdhd = find_box(file, "moov/trak/mdia/mdhd");
    ASSERT_EQ(mdhd.size, 32u);
    EXPECT_EQ(be32(mdhd.payload + 12), 30000u);
    EXPECT_EQ(be32(mdhd.payload + 16), count * sample_duration);
    // The language "und", packed as three 5-bit letters counted from 1 for a: 21, 14 and 4 give
    // 0x55C4.
    EXPECT_EQ(be16(mdhd.payload + 20), 0x55C4);

    const Box hdlr = find_box(file, "moov/trak/mdia/hdlr");
    // 24 bytes of fixed fields, then a handler name of 20 characters with its NUL. The strlen
    // check below makes sure that the NUL is the last byte and not an earlier one.
    ASSERT_EQ(hdlr.payload_len, 24u + 21u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(hdlr.payload + 8), 4), "vide");
    EXPECT_EQ(std::strlen(reinterpret_cast<const char *>(hdlr.payload + 24)), 20u);

    EXPECT_EQ(find_box(file, "moov/trak/mdia/minf/vmhd").size, 20u);
    EXPECT_EQ(find_box(file, "moov/trak/mdia/minf/dinf/dref").size, 28u);
    EXPECT_EQ(find_box(file, "moov/trak/mdia/minf/dinf/dref/url ").size, 12u);

    const std::string stbl = "moov/trak/mdia/minf/stbl/";
    const Box avc1 = find_box(file, stbl + "stsd/avc1");
    ASSERT_TRUE(avc1.found);
    EXPECT_EQ(be16(avc1.payload + 24), width);
    EXPECT_EQ(be16(avc1.payload + 26), height);

    const Box stts = find_box(file, stbl + "stts");
    // Room for exactly one entry: 8 bytes of box header, 8 of version, flags and count, 8 for the
    // entry. A file with several frame rates has a longer table and cannot be checked with this
    // function.
    ASSERT_EQ(stts.size, 24u);
    EXPECT_EQ(be32(stts.payload + 4), 1u);
    EXPECT_EQ(be32(stts.payload + 8), count);
    EXPECT_EQ(be32(stts.payload + 12), sample_duration);

    // Sample numbers in stss count from 1, so a key frame at index 0 is entry 1.
    std::vector<uint32_t> keys;
    for (uint32_t i = 0; i < count; ++i) {
        if (aus[i].idr) keys.push_back(i + 1);
    }
    EXPECT_EQ(u32_table(find_box(file, stbl + "stss"), 8, 4), keys);
    // One stsc entry covers the file, because each sample is a chunk of its own. That is why stco
    // must hold as many offsets as there are samples.
    EXPECT_EQ(find_box(file, stbl + "stsc").size, 28u);

    // Each sample holds the frame's picture slices, each behind its length.
    const Box stsz = find_box(file, stbl + "stsz");
    const Box stco = find_box(file, stbl + "stco");
    ASSERT_TRUE(stsz.found && stco.found);
    ASSERT_EQ(be32(stsz.payload + 8), count);
    const std::vector<uint32_t> offsets = u32_table(stco, 8, 4);
    ASSERT_EQ(offsets.size(), count);
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t size = be32(stsz.payload + 12 + 4 * i);
        // Added in 64 bits, so a bad offset near 2^32 cannot wrap and pass. The check must come
        // before the range is copied out of the file below.
        ASSERT_LE(offsets[i] + uint64_t{size}, file.size());
        // Samples lie end to end behind the mdat header. A gap or overlap, such as bytes left by a
        // refused frame, shows up here at the next sample.
        EXPECT_EQ(offsets[i], mdat.offset + 8 + total) << "sample " << i + 1;
        // Start codes are replaced by a four-byte big-endian length: a slice of 96 bytes is stored
        // as 00 00 00 60 and then its 96 bytes. SPS and PPS are not part of the sample, they go to
        // avcC.
        std::vector<uint8_t> expect;
        for (const auto &s : aus[i].slices()) {
            const uint32_t n = static_cast<uint32_t>(s.size());
            const uint8_t len[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
            expect.insert(expect.end(), len, len + 4);
            expect.insert(expect.end(), s.begin(), s.end());
        }
        ASSERT_EQ(std::vector<uint8_t>(file.begin() + offsets[i], file.begin() + offsets[i] + size), expect)
            << "sample " << i + 1;
        total += size;
    }
    // Catches bytes after the last sample too, which the offsets alone would not show.
    EXPECT_EQ(mdat.size, total + 8);

    // avcC: the stream's first SPS and PPS.
    const Box avcc = find_box(file, stbl + "stsd/avc1/avcC");
    ASSERT_TRUE(avcc.found);
    std::vector<uint8_t> sps, pps;
    for (const AccessUnit &au : aus) {
        for (const auto &u : au.units) {
            // The low five bits of a NAL unit's first byte are its type, 7 for SPS and 8 for PPS:
            // 0x67 & 0x1F is 7. Later repeats are passed over, since the first set is the one
            // expected in the file.
            if ((u[0] & 0x1F) == 7 && sps.empty()) sps = u;
            if ((u[0] & 0x1F) == 8 && pps.empty()) pps = u;
        }
    }
    // Without a key frame no parameter sets reached the writer, so avcC is present but empty and
    // the byte checks below have nothing to read.
    if (keys.empty()) {
        EXPECT_EQ(avcc.payload_len, 0u);
        return;
    }
    // 11 is the overhead around the two sets: 6 fixed bytes, 2 for the SPS length, 1 for the PPS
    // count and 2 for the PPS length. More bytes may follow.
    ASSERT_GE(avcc.payload_len, 11u + sps.size() + pps.size());
    const uint8_t *p = avcc.payload;
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[1], sps[1]);  // profile
    EXPECT_EQ(p[3], sps[3]);  // level
    // The low two bits are the length size minus one, so 3 means the four-byte lengths used in the
    // samples. The upper six bits are reserved ones.
    EXPECT_EQ(p[4], 0xFF);
    // Three reserved one bits and an SPS count of 1.
    EXPECT_EQ(p[5], 0xE1);
    ASSERT_EQ(be16(p + 6), sps.size());
    EXPECT_EQ(std::vector<uint8_t>(p + 8, p + 8 + sps.size()), sps);
    p += 8 + sps.size();
    EXPECT_EQ(p[0], 1);
    ASSERT_EQ(be16(p + 1), pps.size());
    EXPECT_EQ(std::vector<uint8_t>(p + 3, p + 3 + pps.size()), pps);
}

// ffprobe's frame count and size, and a full decode without a message.
void expect_decodes(const std::string &path, size_t frames, uint32_t width, uint32_t height) {
    if (!host_tools()) return;
    const std::string probe = zarvo_test::run(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=codec_name,width,height,nb_read_frames,r_frame_rate -of csv=p=0 " + path);
    EXPECT_EQ(probe, "h264," + std::to_string(width) + "," + std::to_string(height) + ",25/1," +
                         std::to_string(frames) + "\n");
    EXPECT_EQ(zarvo_test::run("ffmpeg -nostdin -v error -i " + path + " -f null -"), "");
}

std::vector<AccessUnit> test_stream() { return zarvo_test::split_access_units(read_file(test_clip_path())); }

TEST_F(Mp4Test, ClipOfTheTestStreamDecodesFrameForFrame) {
    const auto aus = test_stream();
    // Guards the test data: with another count the frame-by-frame comparison would be checking a
    // different stream.
    ASSERT_EQ(aus.size(), 75u);
    // Key frames 26 and 51 carry SPS and PPS only; the first one also SEI.
    const auto file = write_clip(aus);
    expect_clip_layout(file, aus, 1280, 720, 1200, 3629116800u);
    expect_decodes(clip_path(kClipTime), 75, 1280, 720);
    EXPECT_EQ(entries(), std::vector<std::string>{"1546272000000.mp4"});
}

// A stream that needs more of the writer: four slices per picture, a coded
// height of 1088 cropped to 1080, High profile. Made with the system's ffmpeg.
TEST_F(Mp4Test, MultiSliceCroppedClipDecodes) {
    if (!host_tools()) GTEST_SKIP() << "needs ffmpeg";
    const std::string raw = dir_ + "slices.h264";
    // No B frames and a fixed key frame distance of 10 without scene cuts, so the 20 frames hold
    // key frames at 1 and 11 only.
    const std::string make = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 20 "
                             "-c:v libx264 -profile:v high -preset ultrafast -bf 0 "
                             "-x264-params slices=4:keyint=10:min-keyint=10:scenecut=0 -f h264 " + raw;
    ASSERT_EQ(zarvo_test::run(make), "");
    const auto aus = zarvo_test::split_access_units(read_file(raw));
    ASSERT_EQ(aus.size(), 20u);
    // Makes sure the encoder really split its pictures. With one slice each, the test would pass
    // without touching the multi-slice path.
    ASSERT_EQ(aus[1].slices().size(), 4u);
    std::filesystem::remove(raw);
    const auto file = write_clip(aus);
    expect_clip_layout(file, aus, 1920, 1080, 1200, 3629116800u);
    expect_decodes(clip_path(kClipTime), 20, 1920, 1080);
}

// Synthetic frames: a P slice of n bytes.
std::vector<uint8_t> p_frame(size_t n, uint8_t seed = 7) {
    // 0x41 is a non-IDR slice. The top bit of 0x9A is set, which codes first_mb_in_slice as 0 and
    // so begins a new picture. The filler bytes all have their top bit set, so no start code can
    // appear inside the frame.
    std::vector<uint8_t> f = {0, 0, 0, 1, 0x41, 0x9A};
    for (size_t i = f.size(); i < n; ++i) f.push_back(static_cast<uint8_t>(0x80 | (seed + i)));
    return f;
}

TEST_F(Mp4Test, TenSecondsOfFramesWithoutKeyFrame) {
    std::vector<AccessUnit> aus(250);
    for (auto &au : aus) {
        au.bytes = p_frame(100);
        // The layout check compares against units, which hold NAL units without the four-byte
        // start code. These frames don't come from the splitter, so it is filled in by hand.
        au.units = {std::vector<uint8_t>(au.bytes.begin() + 4, au.bytes.end())};
    }
    const auto file = write_clip(aus);
    // Width and height are 0 because they come from an SPS, and this clip has none.
    expect_clip_layout(file, aus, 0, 0, 1200, 3629116800u);
    EXPECT_EQ(be32(find_box(file, "moov/mvhd").payload + 16), 10000u);
    EXPECT_EQ(be32(find_box(file, "moov/trak/mdia/mdhd").payload + 16), 300000u);
}

// Frames the writer must not take, or takes without writing; the clip goes
// on and holds exactly the frames that were good.
TEST_F(Mp4Test, FramesThatAreSkippedOrRefused) {
    const auto aus = test_stream();
    // The first two units with their four-byte start codes, hence the 8: a key frame call that
    // carries SPS and PPS but no picture.
    const std::vector<uint8_t> sps_pps(aus[0].bytes.begin(),
                                       aus[0].bytes.begin() + static_cast<long>(aus[0].units[0].size() +
                                                                                aus[0].units[1].size() + 8));
    const std::vector<uint8_t> large = p_frame(1536 * 1024);  // larger than one MiB
    struct Case {
        const char *name;
        std::vector<uint8_t> data;
        int kind;
        int result;
        const char *printed;
    } const cases[] = {
        {"unknown kind", aus[1].bytes, 7, -1, "Unknow frame type, skip this data\n"},
        {"key frame without picture", sps_pps, ZARVO_MP4_KEY_FRAME, 0, "Find pos to the end, no enough Preamble found\n"},
        {"no start code", {0x41, 0x9A, 0x10, 0x20}, ZARVO_MP4_OTHER_FRAME, -1, "No NAL unit in frame, skip this data\n"},
        {"start codes only", {0, 0, 0, 1, 0, 0, 1}, ZARVO_MP4_OTHER_FRAME, -1, "No NAL unit in frame, skip this data\n"},
    };
    // The bad frames go in between two good ones, so the final layout check shows that none of
    // them left a sample or stray bytes.
    ASSERT_EQ(mp4_init(kClipTime), 0);
    ASSERT_EQ(write_fram_to_mp4_file(aus[0].bytes.data(), static_cast<uint32_t>(aus[0].bytes.size()), 1), 0);
    for (const Case &c : cases) {
        // A value the writer doesn't return in these cases, so a call that never happened cannot
        // pass for a result.
        int result = 99;
        const std::string out = zarvo_test::capture_stdout(
            [&] { result = write_fram_to_mp4_file(c.data.data(), static_cast<uint32_t>(c.data.size()), c.kind); });
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(out, c.printed) << c.name;
    }
    ASSERT_EQ(write_fram_to_mp4_file(large.data(), static_cast<uint32_t>(large.size()), 4), 0);
    ASSERT_EQ(mp4_close(), 0);
    const auto file = read_file(clip_path(kClipTime));
    AccessUnit big;
    big.bytes = large;
    big.units = {std::vector<uint8_t>(large.begin() + 4, large.end())};
    // Two samples, although one more call above also returned 0: the key frame without a picture
    // is accepted but adds no sample.
    expect_clip_layout(file, {aus[0], big}, 1280, 720, 1200, 3629116800u);
    // Without an open clip nothing is written.
    EXPECT_EQ(write_fram_to_mp4_file(aus[1].bytes.data(), static_cast<uint32_t>(aus[1].bytes.size()), 4), -1);
    EXPECT_EQ(mp4_close(), -1);
}

// The count includes the descriptor the iterator itself holds on this directory. It is there on
// each call, so only differences between two counts mean anything.
int open_descriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// An unfinished clip that a new one replaces, or that is aborted, leaves no
// descriptor and no file.
TEST_F(Mp4Test, UnfinishedClipLeavesNothingBehind) {
    const auto aus = test_stream();
    // Taken after the stream has been read, so the only descriptor that can be added from here on
    // is the writer's.
    const int fds = open_descriptors();
    ASSERT_EQ(mp4_init(kClipTime), 0);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(write_fram_to_mp4_file(aus[i].bytes.data(), static_cast<uint32_t>(aus[i].bytes.size()),
                                         aus[i].idr ? 1 : 4), 0);
    EXPECT_EQ(open_descriptors(), fds + 1);
    ASSERT_EQ(mp4_init(kClipTime + 5000), 0);  // the next event
    // Still just one more than at the start: the second mp4_init closed the first clip and deleted
    // its file before or while opening its own.
    EXPECT_EQ(open_descriptors(), fds + 1);
    EXPECT_EQ(entries(), std::vector<std::string>{"1546272005000.mp4"});
    ASSERT_EQ(mp4_abort(), 0);
    EXPECT_EQ(open_descriptors(), fds);
    EXPECT_TRUE(entries().empty());
    // Aborting with no clip open counts as success, while mp4_close returns -1 then. TearDown
    // relies on this.
    EXPECT_EQ(mp4_abort(), 0);
    EXPECT_EQ(write_fram_to_mp4_file(aus[1].bytes.data(), static_cast<uint32_t>(aus[1].bytes.size()), 4), -1);
}

TEST_F(Mp4Test, ClipThatCannotBeCreated) {
    const std::string missing = dir_ + "missing/";
    // The setting is accepted although the directory doesn't exist. That only comes out when
    // mp4_init tries to create the file.
    ASSERT_EQ(set_alarm_mp4_file_path(missing.c_str(), static_cast<uint32_t>(missing.size() + 1)), 0);
    int result = 0;
    EXPECT_EQ(zarvo_test::capture_stdout([&] { result = mp4_init(kClipTime); }), "Open target file failed\n");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(mp4_close(), -1);
}

// A flash that fills up mid-clip: the frames that cannot be written fail,
// and the broken clip is deleted instead of being reported finished.
TEST_F(Mp4Test, ClipThatCannotBeWrittenIsRemoved) {
    const auto aus = test_stream();
    // Declared outside the block so that the results are judged after the limit is lifted. The
    // limit covers the whole process, and test output redirected to a file could hit it as well.
    int failed = 0, closed = 0;
    {
        FileSizeLimit full(64 * 1024);
        ASSERT_TRUE(full.ok());
        ASSERT_EQ(mp4_init(kClipTime), 0);
        for (const AccessUnit &au : aus)
            failed += write_fram_to_mp4_file(au.bytes.data(), static_cast<uint32_t>(au.bytes.size()), au.idr ? 1 : 4) != 0;
        closed = mp4_close();
    }
    EXPECT_GT(failed, 0);
    EXPECT_EQ(closed, -1);
    EXPECT_TRUE(entries().empty());
}

TEST_F(Mp4Test, ClipDirectorySetting) {
    const std::string keep = dir_;
    const std::string long64(63, 'a');  // 63 characters and the NUL: 64 bytes
    const std::string long65(64, 'a');
    // Four bytes with no NUL among them. The setter has to stop at len instead of searching beyond
    // the array.
    const char unterminated[4] = {'/', 't', 'm', 'p'};
    struct Case {
        const char *name;
        const char *path;
        uint32_t len;
        int result;
    } const cases[] = {
        {"65 bytes", long65.c_str(), 65, -1},
        {"no NUL within len", unterminated, 4, -1},
        {"null", nullptr, 8, -1},
        {"len 0", "./", 0, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(set_alarm_mp4_file_path(c.path, c.len), c.result) << c.name;
        char path[ZARVO_MP4_PATH_MAX];
        // A refused setting must leave the previous directory in use, which is checked after each
        // case.
        ASSERT_TRUE(zarvo_mp4_clip_path(kClipTime, path, sizeof(path)));
        EXPECT_EQ(std::string(path), keep + "1546272000000.mp4") << c.name;
    }
    // The longest directory with the longest time still fits the path.
    ASSERT_EQ(set_alarm_mp4_file_path(long64.c_str(), 64), 0);
    char path[ZARVO_MP4_PATH_MAX];
    // UINT64_MAX has 20 digits: 63 + 20 + 4 characters and the NUL make 88 bytes that must fit
    // ZARVO_MP4_PATH_MAX.
    ASSERT_TRUE(zarvo_mp4_clip_path(UINT64_MAX, path, sizeof(path)));
    EXPECT_EQ(std::string(path), long64 + "18446744073709551615.mp4");
}

TEST_F(Mp4Test, StaleClipsOfOurNamingAreRemoved) {
    // The setting is a plain prefix and need not end in a slash. Clips are then named "clip_" and
    // the time, and the sweep has to match that part of the name as well.
    const std::string prefix = dir_ + "clip_";
    ASSERT_EQ(set_alarm_mp4_file_path(prefix.c_str(), static_cast<uint32_t>(prefix.size() + 1)), 0);
    const char *names[] = {"clip_1546272000000.mp4", "clip_7.mp4", "clip_.mp4",  "clip_12a.mp4",
                           "clip_12.mp4.part",       "12.mp4",     "notes.txt", "clip_123456789012345678901.mp4"};
    for (const char *n : names) std::fclose(std::fopen((dir_ + n).c_str(), "w"));
    int removed = 0;
    const std::string out = zarvo_test::capture_stdout([&] { removed = zarvo_mp4_remove_stale_clips(nullptr); });
    // Only clip_1546272000000.mp4 and clip_7.mp4 are prefix, digits and ".mp4" with nothing else.
    // The name with 21 digits stays, since a 64-bit time has at most 20.
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(zarvo_test::count_of(out, "Removed stale alarm clip " + dir_ + "clip_"), 2u) << out;
    auto left = entries();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"12.mp4", "clip_.mp4", "clip_12.mp4.part", "clip_123456789012345678901.mp4",
                                              "clip_12a.mp4", "notes.txt"}));
}

// The clip being written and the clip just finished (the video event
// queues it right after) are not stale, whichever sender start sweeps.
TEST_F(Mp4Test, StaleClipSweepSparesTheClipsInHand) {
    const auto aus = test_stream();
    const std::vector<AccessUnit> first(aus.begin(), aus.begin() + 3);
    struct Case {
        const char *name;
        bool close;
    } const cases[] = {{"open clip", false}, {"finished clip, not queued yet", true}};
    for (const Case &c : cases) {
        ASSERT_EQ(mp4_init(kClipTime), 0) << c.name;
        for (const AccessUnit &au : first) {
            write_fram_to_mp4_file(au.bytes.data(), static_cast<uint32_t>(au.bytes.size()),
                                   au.idr ? ZARVO_MP4_KEY_FRAME : ZARVO_MP4_OTHER_FRAME);
        }
        if (c.close) {
            ASSERT_EQ(mp4_close(), 0) << c.name;
        }
        // Proves that the sweep does run and delete. Without it, a sweep that did nothing would
        // also spare the clip in hand.
        std::fclose(std::fopen(clip_path(7).c_str(), "w"));  // a stale one
        int removed = -1;
        zarvo_test::capture_stdout([&] { removed = zarvo_mp4_remove_stale_clips(nullptr); });
        EXPECT_EQ(removed, 1) << c.name;
        EXPECT_EQ(entries(), std::vector<std::string>{std::to_string(kClipTime) + ".mp4"}) << c.name;
        // The open clip must still finish normally, so the sweep has not disturbed the writer's
        // state either.
        if (!c.close) {
            EXPECT_EQ(mp4_close(), 0) << c.name;
        }
        // Clears the directory for the next case, which uses the same clip time and expects to
        // find a single file.
        std::filesystem::remove(clip_path(kClipTime));
    }
}

TEST(H264Sps, PictureSize) {
    const auto aus = test_stream();
    const auto &sps = aus[0].units[0];
    // An expected size of 0 x 0 means that the size could not be read. Some of the byte rows
    // contain 00 00 03, where the 03 is an emulation prevention byte and must be dropped before
    // the bits are counted.
    struct Case {
        const char *name;
        std::vector<uint8_t> sps;
        uint32_t width, height;
    } const cases[] = {
        {"test stream", sps, 1280, 720},
        {"4 bytes", {0x67, 0x4D, 0x40, 0x1F}, 0, 0},
        {"cut before the size", std::vector<uint8_t>(sps.begin(), sps.begin() + 6), 0, 0},
        // Baseline, 79 x 44 macroblocks minus 1, frame_mbs_only, no crop.
        {"hand-made 1280x720", {0x67, 0x42, 0x00, 0x1F, 0xF4, 0x02, 0x80, 0x2D, 0xC8}, 1280, 720},
        // The same with frame cropping: left 4 (8 pixels at 4:2:0), and left
        // and right offsets whose sum passes 2^32 (invalid: the coded size stays).
        {"crop left 4", {0x67, 0x42, 0x00, 0x1F, 0xF4, 0x02, 0x80, 0x2D, 0xE5, 0xE8}, 1272, 720},
        {"crop sum past 2^32",
         {0x67, 0x42, 0x00, 0x1F, 0xF4, 0x02, 0x80, 0x2D, 0xE0, 0x00, 0x00, 0x03, 0x00, 0x3F, 0xFF, 0xFF, 0xFC, 0x42,
          0xBA},
         1280,
         720},
        // High profile with a scaling list whose first delta_scale is
        // 2^31 - 1 (valid ones are -128..127): skipped without overflow.
        {"huge delta_scale",
         {0x67, 0x64, 0x00, 0x1F, 0xAD, 0x80, 0x00, 0x00, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFE, 0x80},
         0,
         0},
    };
    for (const Case &c : cases) {
        // Starts at 1, so an expected 0 shows that the function wrote it rather than left the
        // variable alone.
        uint32_t w = 1, h = 1;
        h264_sps_picture_size(c.sps.data(), static_cast<uint32_t>(c.sps.size()), &w, &h);
        EXPECT_EQ(w, c.width) << c.name;
        EXPECT_EQ(h, c.height) << c.name;
    }
}

// Writer instances: the whole stream in one buffer, or NAL unit by NAL unit
// as the raw reader hands it out, give the same clip.
TEST_F(Mp4Test, WriterInstanceFromBufferAndFromReader) {
    const auto aus = test_stream();
    const auto stream = read_file(test_clip_path());
    const std::string whole = dir_ + "whole.mp4", pieces = dir_ + "pieces.mp4";

    const int a = GetInstance();
    ASSERT_GE(a, 0);
    ASSERT_EQ(StartWrite(a, whole.c_str()), 0);
    // An instance that is writing can't be released. It has to be stopped first.
    EXPECT_EQ(ReleaseInstance(a), -1);  // writing
    ASSERT_EQ(InsertVideoBuffer(a, stream.data(), static_cast<uint32_t>(stream.size())), 0);
    // Audio is accepted but not stored: the layout check below finds mdat filled by the video
    // samples alone.
    EXPECT_EQ(InsertAudioBuffer(a, stream.data(), 10), 0);
    ASSERT_EQ(Stop(a), 0);
    EXPECT_EQ(Stop(a), -1);

    const int b = GetInstance();
    ASSERT_GE(b, 0);
    ASSERT_NE(a, b);
    ASSERT_EQ(StartWrite(b, pieces.c_str()), 0);
    ASSERT_EQ(open_h264(test_clip_path().c_str()), 0);
    std::vector<uint8_t> joined;
    uint32_t len = 0;
    // The reader hands over a malloc'd buffer that the caller must free, and ends with null. Since
    // the joined pieces equal the stream, each one still carries its start code.
    while (uint8_t *nal = read_nal_from_h264(&len)) {
        joined.insert(joined.end(), nal, nal + len);
        // SPS, PPS and slice arrive in separate calls here, yet the result must have the same
        // samples as the whole stream given at once.
        EXPECT_EQ(InsertVideoBuffer(b, nal, len), 0);
        std::free(nal);
    }
    close_h264();
    EXPECT_EQ(joined, stream);
    ASSERT_EQ(Stop(b), 0);

    for (const std::string &path : {whole, pieces}) {
        const auto file = read_file(path);
        // Instance files carry this fixed creation time, whereas alarm clips take theirs from the
        // time given to mp4_init.
        expect_clip_layout(file, aus, 1280, 720, 1200, 0xC6BFDE31u);
        expect_decodes(path, 75, 1280, 720);
    }
    EXPECT_EQ(ReleaseInstance(a), 0);
    EXPECT_EQ(ReleaseInstance(a), -1);
    EXPECT_EQ(ReleaseInstance(b), 0);
}

TEST_F(Mp4Test, WriterInstanceTableAndSettings) {
    std::vector<int> got;
    for (int i = 0; i < 32; ++i) got.push_back(GetInstance());
    // Instances are numbered from 0 in the order they are handed out. The table ends at 32, and a
    // released number is the next one given.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(got[i], i);
    EXPECT_EQ(GetInstance(), -1);
    EXPECT_EQ(ReleaseInstance(5), 0);
    EXPECT_EQ(GetInstance(), 5);

    EXPECT_EQ(SetVideoFrameRate(3, 0), -1);
    // 10 frames per second give 30000 / 10 = 3000 ticks per sample, as expected from the file
    // below. The rate is kept through the failed StartWrite that follows.
    EXPECT_EQ(SetVideoFrameRate(3, 10), 0);
    EXPECT_EQ(SetVideoFrameRate(40, 10), -1);
    EXPECT_EQ(StartWrite(3, (dir_ + "missing/x.mp4").c_str()), -1);  // stays allocated
    const std::string path = dir_ + "ten.mp4";
    ASSERT_EQ(StartWrite(3, path.c_str()), 0);
    const auto aus = test_stream();
    for (const auto &au : aus) ASSERT_EQ(InsertVideoBuffer(3, au.bytes.data(), static_cast<uint32_t>(au.bytes.size())), 0);
    // Two start codes in a row enclose an empty NAL unit. The whole buffer is refused, including
    // the valid slice behind it, so the file still holds just the 75 pictures.
    const uint8_t doubled[] = {0, 0, 0, 1, 0, 0, 0, 1, 0x41, 0x9A};
    EXPECT_EQ(InsertVideoBuffer(3, doubled, sizeof(doubled)), -1);
    EXPECT_EQ(InsertVideoBuffer(4, doubled, sizeof(doubled)), -1);  // not writing
    ASSERT_EQ(Stop(3), 0);
    expect_clip_layout(read_file(path), aus, 1280, 720, 3000, 0xC6BFDE31u);

    for (int i = 0; i < 32; ++i) EXPECT_EQ(ReleaseInstance(i), 0);
    EXPECT_EQ(SetVideoFrameRate(3, 10), -1);
    EXPECT_EQ(StartWrite(3, path.c_str()), -1);
}

// A write that fails at the first sample of a new table block (the flash
// is full) leaves that block empty; a further slice of the same picture
// must not be added to an entry that is not there.
TEST_F(Mp4Test, WriterInstanceSliceAfterFailedWriteAtBlockStart) {
    const std::vector<uint8_t> frame = p_frame(100);  // a sample of 4 + 96 bytes
    // 0x7F begins with the bits 011, which code first_mb_in_slice as 2. The slice therefore
    // continues the current picture instead of starting one.
    const uint8_t next_slice[] = {0, 0, 0, 1, 0x41, 0x7F, 0x11, 0x22};  // first_mb_in_slice != 0
    const int i = GetInstance();
    const std::string path = dir_ + "full.mp4";
    int written = 0, first_failed = 0, slice = 0, stopped = 0;
    {
        // 48 + 1024 * 100 = 102448 bytes: sample 1024 ends exactly at the limit, and sample 1025
        // fails at its first byte.
        FileSizeLimit full(48 + 1024 * 100);  // header and exactly one block of samples
        ASSERT_TRUE(full.ok());
        // A plain if instead of assertions, so that the outcome is judged below, once files can
        // grow again.
        if (i >= 0 && StartWrite(i, path.c_str()) == 0) {
            for (int k = 0; k < 1024; ++k)
                written += InsertVideoBuffer(i, frame.data(), static_cast<uint32_t>(frame.size())) == 0;
            first_failed = InsertVideoBuffer(i, frame.data(), static_cast<uint32_t>(frame.size()));
            slice = InsertVideoBuffer(i, next_slice, sizeof(next_slice));
            stopped = Stop(i);
        }
    }
    ASSERT_GE(i, 0);
    EXPECT_EQ(written, 1024);
    EXPECT_EQ(first_failed, -1);
    EXPECT_EQ(slice, -1);
    EXPECT_EQ(stopped, -1);
    // Stop reported the failure but still ended the writing, otherwise the release would be
    // refused.
    EXPECT_EQ(ReleaseInstance(i), 0);
}

// A frame rate set while an instance writes applies to the frames after it:
// one stts entry per rate, the durations their sum. A file takes 16 rates.
TEST_F(Mp4Test, WriterInstanceFrameRateChangesMidFile) {
    const int i = GetInstance();
    ASSERT_GE(i, 0);
    const std::string path = dir_ + "rates.mp4";
    const std::vector<uint8_t> frame = p_frame(100);
    auto feed = [&](int n) {
        for (int k = 0; k < n; ++k) ASSERT_EQ(InsertVideoBuffer(i, frame.data(), static_cast<uint32_t>(frame.size())), 0);
    };
    // An entry is a pair of sample count and duration, 8 bytes, with the first at payload offset
    // 8. Neighbouring frames with the same duration share an entry.
    auto stts_of = [&] {
        const std::vector<uint8_t> file = read_file(path);
        const Box stts = find_box(file, "moov/trak/mdia/minf/stbl/stts");
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (uint32_t k = 0; k < be32(stts.payload + 4); ++k)
            out.emplace_back(be32(stts.payload + 8 + 8 * k), be32(stts.payload + 12 + 8 * k));
        return out;
    };

    ASSERT_EQ(StartWrite(i, path.c_str()), 0);
    ASSERT_EQ(SetVideoFrameRate(i, 30), 0);  // before the first frame: no entry of its own
    feed(10);
    ASSERT_EQ(SetVideoFrameRate(i, 10), 0);
    // Setting the rate already in force opens no new entry, so the five frames after it form a
    // single run.
    ASSERT_EQ(SetVideoFrameRate(i, 10), 0);
    feed(5);
    ASSERT_EQ(SetVideoFrameRate(i, 25), 0);
    feed(1);
    ASSERT_EQ(Stop(i), 0);
    using Runs = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(stts_of(), (Runs{{10, 1000}, {5, 3000}, {1, 1200}}));
    const auto file = read_file(path);
    // 10 * 1000 + 5 * 3000 + 1 * 1200 = 26200 ticks. Divided by 30 that is 873.3 ms, stored as
    // 873.
    EXPECT_EQ(be32(find_box(file, "moov/trak/mdia/mdhd").payload + 16), 26200u);
    EXPECT_EQ(be32(find_box(file, "moov/mvhd").payload + 16), 873u);
    EXPECT_EQ(be32(find_box(file, "moov/trak/tkhd").payload + 20), 873u);

    ASSERT_EQ(StartWrite(i, path.c_str()), 0);  // the next file starts at the last rate
    Runs want;
    for (uint32_t fps = 1; fps <= 16; ++fps) {
        ASSERT_EQ(SetVideoFrameRate(i, fps), 0);
        feed(1);
        // The duration is rounded down where the rate doesn't divide 30000: 7 frames per second
        // give 4285 ticks.
        want.emplace_back(1, 30000 / fps);
    }
    // All 16 entries are taken, so a different rate is refused. The current one is still accepted,
    // and the next frame just raises the last entry's count to 2.
    EXPECT_EQ(SetVideoFrameRate(i, 20), -1);
    EXPECT_EQ(SetVideoFrameRate(i, 16), 0);
    feed(1);
    want.back().first = 2;
    ASSERT_EQ(Stop(i), 0);
    EXPECT_EQ(stts_of(), want);
    EXPECT_EQ(ReleaseInstance(i), 0);
}

TEST(H264Reader, MissingFile) {
    int result = 0;
    const std::string out = zarvo_test::capture_stdout([&] { result = open_h264("/nonexistent/out.264"); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out, "Failed to open /nonexistent/out.264\n");
    // Starts nonzero to show that a read without an open file sets the length to 0 as well as
    // returning null.
    uint32_t len = 7;
    EXPECT_EQ(read_nal_from_h264(&len), nullptr);
    EXPECT_EQ(len, 0u);
}

}  // namespace
