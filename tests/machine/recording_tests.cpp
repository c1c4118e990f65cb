// Recordings: the writer and the checking reader (every record kind round
// trip, the chunk written at least once a second, and damaged, truncated,
// bit-flipped, oversized and foreign files each with its message), and the
// headless driver recording a run and replaying it from the file: the same
// screen, the same steps, and refusals when the files or the program differ.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "guest_fixture.h"
#include "machine/headless.h"
#include "machine/recording.h"

namespace {

// Writes recordings to disk and reads them back, checking the parsed contents and the exact error
// or warning text. The format tests pass events through RecordingWriter to a file, load its raw
// bytes and hand them to recording_parse, sometimes after changing or cutting them. The replay
// tests record a guest program, then restart, load it again and run it from the file. A writer is
// opened before events are added, and closing it writes the end mark; a file without that mark
// still parses, but with complete false and a warning.
std::vector<uint8_t> file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The engine string has to be the running engine's own, because the reader refuses a recording
// made by another one. The refusal test changes just that field.
RecordingHeader sample_header() {
    RecordingHeader h;
    h.engine = recording_engine();
    h.options = {{"seconds", "12.5"}, {"turbo", "1"}};
    h.program = "ZZT.EXE";
    h.tail = "TOWN.ZZT";
    h.program_size = 1234;
    h.program_sha256 = Sha256Digest{9, 8, 7};
    h.start_unix = 1700000000;
    h.clock_offset_ms = 3600000;
    return h;
}

class RecordingFile : public DriveC {
  protected:
    // One path serves every recording a test makes through sample() or written(), so a later one
    // replaces the earlier and its bytes or size must be taken first.
    fs::path path() const { return base / "run.krec"; }
    // A recording with one event of each kind, complete.
    std::vector<uint8_t> sample() {
        RecordingWriter w;
        std::string error;
        // EXPECT, not ASSERT: gtest's fatal assertions return without a value, which a function
        // returning bytes can't do.
        EXPECT_TRUE(w.open(path().string(), sample_header(), &error)) << error;
        RecordedEvent press;
        press.type = REC_KEY_PRESS;
        press.step = 100;
        press.host_ms = 1000.5;
        press.character = 'k';
        press.scan = 0x25;
        press.shift_flags = 2;
        w.add(press);
        // The copy keeps the press's step and time, so two events share one step. Their order in
        // the file is then the order of the add calls.
        RecordedEvent release = press;
        release.type = REC_KEY_RELEASE;
        release.step = 100;
        w.add(release);
        RecordedEvent read;
        read.type = REC_FILE_READ;
        read.step = 5000000000ull;  // past 32 bits
        read.host_ms = 2000.25;
        read.name = "\\ZZT.DAT";
        read.size = 99;
        read.sha256 = Sha256Digest{1, 2, 3, 4};
        w.add(read);
        RecordedEvent create;
        create.type = REC_FILE_CREATE;
        create.step = 5000000001ull;
        create.host_ms = 2000.25;
        create.name = "\\SAVES\\A.SAV";
        w.add(create);
        EXPECT_TRUE(w.close(5000000002ull, 3000.0));
        return file_bytes(path());
    }
};

TEST_F(RecordingFile, EveryRecordKindReadsBackAsWritten) {
    const std::vector<uint8_t> bytes = sample();
    Recording r;
    std::string error;
    ASSERT_TRUE(recording_parse(bytes.data(), bytes.size(), &r, &error)) << error;
    const RecordingHeader h = sample_header();
    EXPECT_EQ(r.header.engine, h.engine);
    EXPECT_EQ(r.header.options, h.options);
    EXPECT_EQ(recording_option(r.header, "seconds"), "12.5");
    EXPECT_EQ(r.header.program, "ZZT.EXE");
    EXPECT_EQ(r.header.tail, "TOWN.ZZT");
    EXPECT_EQ(r.header.program_size, 1234u);
    EXPECT_EQ(r.header.program_sha256, h.program_sha256);
    EXPECT_EQ(r.header.start_unix, 1700000000u);
    EXPECT_EQ(r.header.clock_offset_ms, 3600000);
    ASSERT_EQ(r.events.size(), 4u);
    EXPECT_EQ(r.events[0].type, REC_KEY_PRESS);
    EXPECT_EQ(r.events[0].step, 100u);
    // Comparing doubles exactly is fine here: 1000.5 has an exact binary form, and the file has to
    // give back the same time.
    EXPECT_EQ(r.events[0].host_ms, 1000.5);
    EXPECT_EQ(r.events[0].character, 'k');
    EXPECT_EQ(r.events[0].scan, 0x25);
    EXPECT_EQ(r.events[0].shift_flags, 2);
    EXPECT_EQ(r.events[1].type, REC_KEY_RELEASE);
    EXPECT_EQ(r.events[1].scan, 0x25);
    EXPECT_EQ(r.events[2].type, REC_FILE_READ);
    EXPECT_EQ(r.events[2].step, 5000000000ull);
    EXPECT_EQ(r.events[2].name, "\\ZZT.DAT");
    EXPECT_EQ(r.events[2].size, 99u);
    EXPECT_EQ(r.events[2].sha256, (Sha256Digest{1, 2, 3, 4}));
    EXPECT_EQ(r.events[3].type, REC_FILE_CREATE);
    EXPECT_EQ(r.events[3].name, "\\SAVES\\A.SAV");
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.end_step, 5000000002ull);
    EXPECT_EQ(r.end_host_ms, 3000.0);
    EXPECT_EQ(r.warning, "");
}

// The meaning of value, x and y depends on the type. For a stick axis, x is the axis number and y
// its position; for a stick button, value is up or down and x is the button number; for a mouse
// move, x and y are the motion.
RecordedEvent window_event(uint8_t type, uint64_t step, double host_ms, uint16_t value = 0, int16_t x = 0,
                           int16_t y = 0) {
    RecordedEvent e;
    e.type = type;
    e.step = step;
    e.host_ms = host_ms;
    e.value = value;
    e.x = x;
    e.y = y;
    return e;
}

// The bytes of a complete recording of these events.
std::vector<uint8_t> written(const fs::path& path, const std::vector<RecordedEvent>& list) {
    RecordingWriter w;
    std::string error;
    EXPECT_TRUE(w.open(path.string(), sample_header(), &error)) << error;
    for (const RecordedEvent& e : list) w.add(e);
    EXPECT_TRUE(w.close(100, 6000.0));
    return file_bytes(path);
}

// The window's record kinds, each with its fields; whole milliseconds are
// written as a count (a window's ticks are a few bytes each), other times
// whole.
TEST_F(RecordingFile, WindowRecordKindsReadBackAsWritten) {
    RecordedEvent menu = window_event(REC_MENU_CLOSE, 90, 5000.0);
    // The bytes differ from their neighbours, so a block that comes back shifted, cut short or
    // zeroed fails the comparison of data.
    for (size_t i = 0; i < MENU_CLOSE_BYTES; ++i) menu.data.push_back(uint8_t(i * 7));
    const std::vector<RecordedEvent> events = {
        window_event(REC_TICK, 10, 4000.0),
        window_event(REC_SHIFT, 10, 4000.0, 0x0A),
        window_event(REC_MOUSE_MOVE, 20, 4001.0, 0, -300, 17),
        window_event(REC_MOUSE_BUTTONS, 20, 4001.0, 5),
        window_event(REC_STICK_CONNECT, 30, 4010.0, 1),
        window_event(REC_STICK_AXIS, 30, 4010.0, 0, 1, -32768),
        window_event(REC_STICK_BUTTON, 31, 4010.0, 1, 3),
        window_event(REC_TURBO_TICK, 40, 4010.25),  // a fraction: written whole
        window_event(REC_RETRACE, 41, 4011.0),
        window_event(REC_IDLE_REARM, 50, 4011.0),
        window_event(REC_MENU_OPEN, 60, 4100.0),
        menu,
    };
    const std::vector<uint8_t> bytes = written(path(), events);
    Recording r;
    std::string error;
    ASSERT_TRUE(recording_parse(bytes.data(), bytes.size(), &r, &error)) << error;
    ASSERT_EQ(r.events.size(), events.size());
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        const RecordedEvent& a = r.events[i];
        const RecordedEvent& b = events[i];
        EXPECT_EQ(a.type, b.type);
        EXPECT_EQ(a.step, b.step);
        EXPECT_EQ(a.host_ms, b.host_ms);
        EXPECT_EQ(a.value, b.value);
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
        EXPECT_EQ(a.data, b.data);
    }
    // A tick one period after another: type, step and time in three bytes.
    const size_t one = written(path(), {window_event(REC_TICK, 1000, 54.0)}).size();
    // Both files are only measured, never parsed. The second tick lies 100 steps and 55 ms after
    // the first, and each difference fits in one byte where the full step 1100 would not.
    const size_t two =
        written(path(), {window_event(REC_TICK, 1000, 54.0), window_event(REC_TICK, 1100, 109.0)}).size();
    // The header and the end mark cancel out in the subtraction, leaving the cost of the second
    // tick alone.
    EXPECT_EQ(two - one, 3u);
}

// A window record whose field is out of its range: a damaged chunk.
struct OutOfRangeCase {
    const char* name;
    RecordedEvent e;
};

class OutOfRangeField : public RecordingFile, public testing::WithParamInterface<OutOfRangeCase> {};

TEST_P(OutOfRangeField, IsADamagedChunk) {
    // The writer takes the bad value without complaint and closes normally; it is the reader that
    // checks the ranges.
    const std::vector<uint8_t> b = written(path(), {GetParam().e});
    Recording out;
    std::string error;
    EXPECT_FALSE(recording_parse(b.data(), b.size(), &out, &error));
    // rfind with position 0 tests for a prefix. The byte offset is left out because it moves with
    // the length of the header.
    EXPECT_EQ(error.rfind("damaged recording (chunk 1 at byte ", 0), 0u) << error;
}

// Each value is the first one past its range: shift flags use bits 0 to 3, so 0x10 fails; three
// mouse buttons give at most 7, so 8 fails; axes are 0 and 1, stick buttons 0 to 3.
INSTANTIATE_TEST_SUITE_P(
    Fields, OutOfRangeField,
    testing::Values(OutOfRangeCase{"shift_bits_past_bit_3", window_event(REC_SHIFT, 1, 1.0, 0x10)},
                    OutOfRangeCase{"a_fourth_mouse_button", window_event(REC_MOUSE_BUTTONS, 1, 1.0, 8)},
                    OutOfRangeCase{"stick_neither_in_nor_out", window_event(REC_STICK_CONNECT, 1, 1.0, 2)},
                    OutOfRangeCase{"a_third_axis", window_event(REC_STICK_AXIS, 1, 1.0, 0, 2)},
                    OutOfRangeCase{"a_button_neither_up_nor_down",
                                   window_event(REC_STICK_BUTTON, 1, 1.0, 2, 0)},
                    OutOfRangeCase{"a_fifth_button", window_event(REC_STICK_BUTTON, 1, 1.0, 1, 4)}),
    [](const testing::TestParamInfo<OutOfRangeCase>& info) { return std::string(info.param.name); });

TEST_F(RecordingFile, DamagedTruncatedOversizedAndForeignFilesGiveTheirMessages) {
    const std::vector<uint8_t> good = sample();
    // The header's length is stored low byte first at offset 12, and the header itself starts at
    // byte 20. Two bytes of the length are enough for this small sample header.
    const size_t header_length = size_t(good[12]) | size_t(good[13]) << 8;
    const size_t first_chunk = 20 + header_length;
    // Flips a single bit. On the version at byte 8 it turns 2 into 10, which is the number the
    // expected message names.
    auto flipped = [&](size_t at) {
        std::vector<uint8_t> b = good;
        b[at] ^= 0x08;
        return b;
    };
    auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(n)); };
    std::vector<uint8_t> huge_chunk = good;
    // Makes the chunk claim far more bytes than the file holds. The reader has to report damage
    // instead of reading past the end.
    huge_chunk[first_chunk + 3] = 0x40;
    RecordingHeader other = sample_header();
    other.engine = "Kelo 0.1, recording format 1";
    {
        RecordingWriter w;
        std::string error;
        // This file is whole and properly closed, so the engine string is the one reason left to
        // refuse it.
        ASSERT_TRUE(w.open((base / "old.krec").string(), other, &error));
        w.close(0, 0);
    }
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // Null stands for the damaged chunk message, which the loop builds itself because it
        // contains first_chunk, a value that depends on the header's length.
        const char* message;
    };
    const Case cases[] = {
        {"empty", {}, "not a Kelo recording"},
        {"a state file", std::vector<uint8_t>{'K', 'E', 'L', 'O', 'S', 'T', 'A', 'T', 1, 0, 0, 0},
         "not a Kelo recording"},
        {"version", flipped(8), "recording format 10 is not the format 2 this Kelo replays"},
        {"header bit", flipped(20 + 5), "damaged recording (header)"},
        {"header cut", cut(24), "truncated recording (header)"},
        {"chunk bit", flipped(first_chunk + 8 + 3), nullptr},
        {"chunk length", huge_chunk, nullptr},
        {"another engine", file_bytes(base / "old.krec"),
         "the recording was made by another engine (Kelo 0.1, recording format 1)"},
    };
    for (const Case& c : cases) {
        Recording r;
        std::string error;
        EXPECT_FALSE(recording_parse(c.bytes.data(), c.bytes.size(), &r, &error)) << c.name;
        if (c.message) {
            EXPECT_EQ(error, c.message) << c.name;
        } else {
            EXPECT_EQ(error, "damaged recording (chunk 1 at byte " + std::to_string(first_chunk) + ")")
                << c.name;
        }
    }
    // Larger than a recording can be: refused before it is read.
    std::vector<uint8_t> oversized(RECORDING_MAX_BYTES + 1, 0);
    // A valid recording at the front rules out a refusal for a foreign or damaged header, leaving
    // the size as the cause.
    std::copy(good.begin(), good.end(), oversized.begin());
    Recording r;
    std::string error;
    EXPECT_FALSE(recording_parse(oversized.data(), oversized.size(), &r, &error));
    EXPECT_EQ(error, "recording too large");

    // Cut inside the last chunk, as a crash leaves it: what came before
    // stays, with a warning.
    const std::vector<uint8_t> torn = cut(good.size() - 3);
    ASSERT_TRUE(recording_parse(torn.data(), torn.size(), &r, &error)) << error;
    EXPECT_FALSE(r.complete);
    // Chunks count from 1, so chunk 0 means that not even the first one was whole. Parsing still
    // succeeds, since a torn tail is expected after a crash.
    EXPECT_EQ(r.warning, "the recording is cut off after chunk 0");
}

TEST_F(RecordingFile, WhatCameBeforeIsOnDiskWithinASecond) {
    RecordingWriter w;
    std::string error;
    ASSERT_TRUE(w.open(path().string(), sample_header(), &error)) << error;
    RecordedEvent press;
    press.type = REC_KEY_PRESS;
    press.step = 7;
    press.host_ms = 1.0;
    press.scan = 0x1C;
    press.character = 13;
    w.add(press);
    // This poll comes well within the first second, so the event stays in memory and the file
    // holds the header alone. That size is the baseline for the check below.
    w.poll();
    const size_t header_only = file_bytes(path()).size();
    // Just over one second of real time. The event's own host_ms stays at 1.0, so it is the wall
    // clock that makes the next poll write the chunk.
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    w.poll();
    // Read while the writer is still open and without a close, as the file would look if the
    // program died here.
    const std::vector<uint8_t> bytes = file_bytes(path());
    EXPECT_GT(bytes.size(), header_only);
    Recording r;
    ASSERT_TRUE(recording_parse(bytes.data(), bytes.size(), &r, &error)) << error;
    ASSERT_EQ(r.events.size(), 1u) << "the key is on disk before the recording ends";
    EXPECT_EQ(r.events[0].step, 7u);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.warning, "the recording is cut off after chunk 1 (no end mark)");
}

class HeadlessReplay : public GuestTest {
  protected:
    // state_mix reads DATA.TXT a letter per key; keys at uneven times.
    void record(const fs::path& file) {
        write_host_file(root / "DATA.TXT", "abcdefghijklmnopqrstuvwxyz");
        ASSERT_TRUE(load("state_mix"));
        std::string error;
        ASSERT_TRUE(pc->start_recording(file.string(), {{"seconds", "3"}}, &error)) << error;
        double at = 100.0;
        for (char c : std::string("replay me")) {
            pc->schedule_key(at, uint8_t(c), 0x1E, c == ' ' ? 90.0 : 0.0);
            // The gap depends on the character: 'r' is 114, 114 % 7 = 2, so the next key comes 37
            // + 26.6 = 63.6 ms later. No gap exceeds 116.8 ms, so all nine keys arrive long before
            // the 3000 ms limit.
            at += 37.0 + (c % 7) * 13.3;
        }
        HeadlessRunOptions o;
        o.limit_ms = 3000;
        run(o);
        ASSERT_TRUE(pc->finish_recording(&error)) << error;
    }
    // Returns TIME_LIMIT for a replay that ran its full length. A program that fails to load gives
    // PROGRAM_ENDED, and an unreadable or refused recording gives CONDITION with the reason in
    // error. DATA.TXT is not rewritten here, so changes a test makes to it after record() stay in
    // force.
    HeadlessStop replay(const fs::path& file, std::string* error) {
        restart();
        if (!load("state_mix")) return HeadlessStop::PROGRAM_ENDED;
        Recording r;
        if (!recording_read_file(file.string(), &r, error) || !pc->start_replay(r, error))
            return HeadlessStop::CONDITION;
        HeadlessRunOptions o;
        o.limit_ms = 3000;
        const HeadlessStop stop = run(o);
        // Must follow the run and come before the caller reads replay_divergence(), so that
        // differences found at the end are included.
        pc->check_replay_end();
        return stop;
    }
};

TEST_F(HeadlessReplay, AReplayGivesTheRecordedRunStepForStep) {
    const fs::path file = base / "mix.krec";
    record(file);
    // Screen and step count are copied now because replay() restarts the machine and pc then
    // describes the new run.
    const std::string screen = pc->screen_string();
    const uint64_t steps = pc->steps_run();
    EXPECT_EQ(pc->screen_text()[0], "arbecpdleafyg hmie") << "file letters and the keys, in turn";
    // The second pass shows that a replay leaves the recording and the files fit for another one.
    for (int i = 0; i < 2; ++i) {
        std::string error;
        ASSERT_EQ(replay(file, &error), HeadlessStop::TIME_LIMIT) << error;
        EXPECT_EQ(pc->replay_divergence(), "");
        EXPECT_EQ(pc->screen_string(), screen);
        EXPECT_EQ(pc->steps_run(), steps);
    }
}

TEST_F(HeadlessReplay, ChangedFilesAndAnotherProgramAreRefused) {
    const fs::path file = base / "mix.krec";
    record(file);
    std::string error;
    // Only the last letter changes, so the size is still 26 and the digest alone tells the files
    // apart. The run shows just a to i, so the screen would not reveal the change.
    write_host_file(root / "DATA.TXT", "abcdefghijklmnopqrstuvwxyZ");
    EXPECT_EQ(replay(file, &error), HeadlessStop::CONDITION);
    EXPECT_EQ(error, "the file \\DATA.TXT is not the one the recording read (its SHA-256 differs)");
    fs::remove(root / "DATA.TXT");
    EXPECT_EQ(replay(file, &error), HeadlessStop::CONDITION);
    EXPECT_EQ(error, "the file \\DATA.TXT the recording read is missing");

    restart();
    ASSERT_TRUE(load("headless_keys"));
    Recording r;
    ASSERT_TRUE(recording_read_file(file.string(), &r, &error)) << error;
    // DATA.TXT is still missing at this point, yet the message is about the program: the program
    // is compared before the files.
    EXPECT_FALSE(pc->start_replay(r, &error));
    EXPECT_EQ(error, "the recording is of another world (STATE_MIX.COM)");
}

}  // namespace
