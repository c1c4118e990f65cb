// ZZT played headless for the scenario tests: a scratch copy of the shared
// game folder in a temp dir, the HeadlessMachine driving it, keys typed as a
// person would (at a pace with some jitter, never exactly on the timer tick),
// and runs that stop once the screen shows a text. What the game prints on
// stderr is collected for the checks.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "machine/headless.h"
#include "machine/key_sequence.h"

namespace zzt {

namespace fs = std::filesystem;

inline fs::path shared_game_dir() { return fs::path(KELO_SHARED_DIR) / "guests" / "zzt"; }

// Why the tests cannot run, or empty when the shared game folder is there.
inline std::string missing_game() {
    const fs::path dir = shared_game_dir();
    for (const char* f : {"ZZT.EXE", "ZZT.DAT", "TOWN.ZZT"}) {
        if (!fs::exists(dir / f))
            return std::string(f) + " not found in " + dir.string() + " (../shared absent)";
    }
    return std::string();
}

// The original worlds, by file name stem.
inline const std::vector<std::string>& original_worlds() {
    static const std::vector<std::string> worlds = {"TOWN", "CAVES", "CITY", "DUNGEONS", "TOUR", "DEMO"};
    return worlds;
}

constexpr double MODIFIED_HOLD_MS = 250.0;  // below the 500 ms repeat delay

class Game {
  public:
    explicit Game(const std::string& label, uint32_t seed = 1) : rng_(seed) {
        dir_ = fs::temp_directory_path() / ("kelo_zzt_" + label + "_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Writable, as a game folder of the user's is: the game opens its
        // files for writing, which a read-only file refuses.
        for (const auto& entry : fs::directory_iterator(shared_game_dir())) {
            fs::copy_file(entry.path(), dir_ / entry.path().filename());
            fs::permissions(dir_ / entry.path().filename(), fs::perms::owner_write, fs::perm_options::add);
        }
        pc_ = std::make_unique<HeadlessMachine>(dir_.string());
    }
    ~Game() {
        pc_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    bool load(const std::string& tail = "") {
        std::string error;
        const bool ok = pc_->load((dir_ / "ZZT.EXE").string(), tail, &error);
        if (!ok) err_ += error + "\n";
        clock_ms_ = pc_->elapsed_ms();
        return ok;
    }

    // Types keys (the key-sequence language of kelo-run, {WAIT=N} and {SHIFT}
    // included) from the last typed key or now, whichever is later, each
    // interval_ms after the one before, give or take jitter_ms.
    void type(const std::string& keys, double interval_ms = 110.0, double jitter_ms = 35.0) {
        std::vector<ScriptedKey> parsed;
        std::string error;
        ASSERT_TRUE(parse_key_sequence(keys, parsed, error)) << error;
        std::uniform_real_distribution<double> jitter(-jitter_ms, jitter_ms);
        clock_ms_ = std::max(clock_ms_, pc_->elapsed_ms());
        for (const ScriptedKey& k : parsed) {
            clock_ms_ += k.wait_ms + interval_ms + jitter(rng_);
            // A key typed with Shift held is held down a while, as a person
            // does, so that the game sees the modifier when it reads the key.
            const double hold = k.shift_flags ? MODIFIED_HOLD_MS : 0.0;
            pc_->schedule_key(clock_ms_, k.key.character, k.key.scan, hold, k.shift_flags);
            clock_ms_ += hold;
        }
    }
    // A key held down for hold_ms (the BIOS repeats it as a PC's keyboard does).
    void hold(const std::string& key, double hold_ms) {
        std::vector<ScriptedKey> parsed;
        std::string error;
        ASSERT_TRUE(parse_key_sequence(key, parsed, error)) << error;
        ASSERT_EQ(parsed.size(), 1u);
        clock_ms_ = std::max(clock_ms_, pc_->elapsed_ms()) + 100.0;
        pc_->schedule_key(clock_ms_, parsed[0].key.character, parsed[0].key.scan, hold_ms,
                          parsed[0].shift_flags);
        clock_ms_ += hold_ms;
    }

    // Runs until the screen shows text (true) or max_ms of emulated time pass.
    bool run_until(const std::string& text, double max_ms, bool turbo = false) {
        HeadlessRunOptions o;
        o.limit_ms = max_ms;
        o.turbo = turbo;
        o.stop_when = [&] { return screen().find(text) != std::string::npos; };
        testing::internal::CaptureStderr();
        last_stop_ = pc_->run(o);
        err_ += testing::internal::GetCapturedStderr();
        return last_stop_ == HeadlessStop::CONDITION || screen().find(text) != std::string::npos;
    }
    // Runs until done() holds (checked after every timer tick) or max_ms pass.
    bool run_until_true(const std::function<bool()>& done, double max_ms, bool turbo = false) {
        HeadlessRunOptions o;
        o.limit_ms = max_ms;
        o.turbo = turbo;
        o.stop_when = done;
        testing::internal::CaptureStderr();
        last_stop_ = pc_->run(o);
        err_ += testing::internal::GetCapturedStderr();
        return last_stop_ == HeadlessStop::CONDITION || done();
    }
    // Runs for ms of emulated time (or until the program ends).
    HeadlessStop run_for(double ms, bool turbo = false) {
        testing::internal::CaptureStderr();
        last_stop_ = pc_->run_for_ms(ms, turbo);
        err_ += testing::internal::GetCapturedStderr();
        return last_stop_;
    }
    // Runs until every typed key was delivered, then settle_ms more.
    void run_keys(double settle_ms = 500.0, bool turbo = false) {
        while (pc_->pending_keys() > 0 && !pc_->ended()) run_for(100.0, turbo);
        run_for(settle_ms, turbo);
    }

    std::string screen() const { return pc_->screen_string(); }
    std::vector<std::string> rows() const { return pc_->screen_text(); }
    // The board: the first 60 columns of the 25 rows (the sidebar is right of them).
    std::string board_text() const {
        std::string out;
        for (const std::string& row : rows()) out += utf8_prefix(row, 60) + "\n";
        return out;
    }
    // Text memory of the board area as stored (character and attribute bytes).
    std::vector<uint8_t> board_cells() const {
        std::vector<uint8_t> out;
        const uint8_t* video = pc_->machine()->cpu.ram + 0xB8000;
        for (int r = 0; r < 25; ++r) out.insert(out.end(), video + r * 160, video + r * 160 + 120);
        return out;
    }

    HeadlessMachine& pc() { return *pc_; }
    const fs::path& dir() const { return dir_; }
    const std::string& err() const { return err_; }
    HeadlessStop last_stop() const { return last_stop_; }
    std::mt19937& rng() { return rng_; }

    static std::string utf8_prefix(const std::string& s, size_t chars) {
        size_t i = 0, n = 0;
        while (i < s.size() && n < chars) {
            ++i;
            while (i < s.size() && (uint8_t(s[i]) & 0xC0) == 0x80) ++i;
            ++n;
        }
        return s.substr(0, i);
    }

  private:
    fs::path dir_;
    std::unique_ptr<HeadlessMachine> pc_;
    std::mt19937 rng_;
    double clock_ms_ = 0.0;
    std::string err_;
    HeadlessStop last_stop_ = HeadlessStop::TIME_LIMIT;
};

}  // namespace zzt
