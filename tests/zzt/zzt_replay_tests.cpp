// ZZT recorded and replayed with kelo-run: a session (set-up, TOWN, walking,
// shooting, saving a game) typed with jitter and recorded with --record;
// --replay in a fresh copy of the game folder gives the same .SAV byte for
// byte and the same last screen, and two replays give the same frames, GIF
// and WAV. A recording whose files no longer match, or that was damaged, is
// refused with its message and exit status 5.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "machine/sha256.h"
#include "support/command_run.h"
#include "zzt_game.h"

namespace {

namespace fs = zzt::fs;

using RunResult = CommandRun;

// A file that cannot be opened comes back as an empty string, not an error, so callers check
// existence or a minimum size before trusting a comparison.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// args is pasted into the command line as it stands, so key lists carry their own single quotes.
// File names in it are relative to dir, where the command runs.
RunResult kelo_run(const fs::path& dir, const std::string& args) {
    return run_command_in(dir, "'" KELO_BINARY_DIR "/kelo-run' " + args, dir / "kelo_run.stderr");
}

// Every frame file's digest, by name.
std::map<std::string, std::string> frames_of(const fs::path& dir) {
    std::map<std::string, std::string> out;
    // Directory order is unspecified; the map sorts by file name, so two runs can be compared
    // entry by entry.
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string bytes = slurp(e.path());
        out[e.path().filename().string()] = sha256_hex(sha256_of(bytes.data(), bytes.size()));
    }
    return out;
}

// GTEST_SKIP returns from the enclosing function, so this has to be a macro used in the test body
// itself; in a helper it would leave only the helper.
#define SKIP_WITHOUT_GAME()                          \
    do {                                             \
        const std::string why = zzt::missing_game(); \
        if (!why.empty()) GTEST_SKIP() << why;       \
    } while (0)

// The five backspaces clear the default name SAVED, so the game is stored as REPLAY.SAV. No key
// quits the game, so the run lasts until the --seconds limit.
const char* const SESSION =
    "--key-interval=130 --key-jitter=40 --seed=7 "
    "--keys='kc\\r{WAIT=2500}p{WAIT=2500}{RIGHT}{RIGHT}{RIGHT}{DOWN}{DOWN}{SHIFT}{UP}{LEFT}{SHIFT}{RIGHT}"
    "{UP}{UP}{LEFT}s{WAIT=500}\\b\\b\\b\\b\\bREPLAY\\r{WAIT=2000}' --seconds=30 --screen ZZT.EXE";

TEST(ZztReplay, AReplayWritesTheSameSaveAndScreenAndTwoReplaysTheSameCaptures) {
    SKIP_WITHOUT_GAME();
    zzt::Game recorded("replay_rec");
    const fs::path krec = recorded.dir() / "session.krec";
    const RunResult rec = kelo_run(recorded.dir(), std::string("--record=session.krec ") + SESSION);
    ASSERT_EQ(rec.status, 3) << rec.err;
    ASSERT_TRUE(fs::exists(recorded.dir() / "REPLAY.SAV")) << rec.out;
    const std::string sav = slurp(recorded.dir() / "REPLAY.SAV");
    ASSERT_GT(sav.size(), 1000u);
    EXPECT_LT(fs::file_size(krec), 4000u) << "a 30-second session";

    std::string frames_seen, gif_seen, wav_seen;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        zzt::Game fresh("replay_" + std::to_string(i));
        // Only the recording is carried over, not REPLAY.SAV, so the save compared below must have
        // been written by the replay.
        fs::copy_file(krec, fresh.dir() / "session.krec");
        const RunResult r = kelo_run(
            fresh.dir(), "--replay=session.krec --screen --frames=frames --gif=run.gif --wav=run.wav");
        ASSERT_EQ(r.status, 3) << r.err;
        EXPECT_EQ(r.out, rec.out) << "the last screen";
        EXPECT_EQ(slurp(fresh.dir() / "REPLAY.SAV"), sav);
        const auto frames = frames_of(fresh.dir() / "frames");
        EXPECT_GT(frames.size(), 20u);
        std::string all;
        for (const auto& [name, digest] : frames) all += name + " " + digest + "\n";
        const std::string gif = slurp(fresh.dir() / "run.gif");
        const std::string wav = slurp(fresh.dir() / "run.wav");
        EXPECT_GT(gif.size(), 10000u);
        EXPECT_GT(wav.size(), 44u + 48000u) << "the walk and the shots make sound";
        // The recording run made no captures, so the first replay supplies the reference and the
        // second is held against it.
        if (i == 0) {
            frames_seen = all;
            gif_seen = gif;
            wav_seen = wav;
        } else {
            EXPECT_EQ(all, frames_seen);
            // Comparing inside EXPECT_TRUE keeps the binary contents out of the failure message.
            EXPECT_TRUE(gif == gif_seen) << "the GIF differs";
            EXPECT_TRUE(wav == wav_seen) << "the WAV differs";
        }
    }
}

TEST(ZztReplay, ChangedWorldsAndDamagedRecordingsAreRefused) {
    SKIP_WITHOUT_GAME();
    zzt::Game g("replay_bad");
    const RunResult rec = kelo_run(g.dir(), "--record=s.krec --keys='kc\\r{WAIT=2000}p' --seconds=8 ZZT.EXE");
    ASSERT_EQ(rec.status, 3) << rec.err;
    {
        // Opening for both in and out keeps the contents; out alone would empty the file. One byte
        // is overwritten, the length stays the same, and the end of the block closes the stream
        // before the replay reads the file.
        std::fstream town(g.dir() / "TOWN.ZZT", std::ios::in | std::ios::out | std::ios::binary);
        town.seekp(300);
        town.put('\x55');
    }
    RunResult r = kelo_run(g.dir(), "--replay=s.krec");
    EXPECT_EQ(r.status, 5);
    EXPECT_NE(r.err.find("cannot replay s.krec: the file \\TOWN.ZZT is not the one the recording read"),
              std::string::npos)
        << r.err;

    std::string bytes = slurp(g.dir() / "s.krec");
    // XOR with 0x10 flips one bit, so the byte is sure to change: 0x41 becomes 0x51.
    bytes[bytes.size() - 20] ^= 0x10;
    std::ofstream(g.dir() / "flipped.krec", std::ios::binary) << bytes;
    // TOWN.ZZT is still altered here, so getting the damage message shows that the recording's
    // integrity is checked before the files it names.
    r = kelo_run(g.dir(), "--replay=flipped.krec");
    EXPECT_EQ(r.status, 5);
    EXPECT_NE(r.err.find("cannot replay flipped.krec: damaged recording (chunk"), std::string::npos) << r.err;

    // The recording and its options clash, which counts as a usage error: status 2, not the 5 of a
    // refused recording, even though TOWN.ZZT still does not match.
    r = kelo_run(g.dir(), "--replay=s.krec --keys=x");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--replay takes its keys, --seconds and --turbo from the recording"),
              std::string::npos);
}

}  // namespace
