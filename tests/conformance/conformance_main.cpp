// kelo-conformance: runs single-step 8086 test vectors through cpu_step.
//
// For every *.json.gz in the given folder (or every file named), each test's
// initial registers and memory are loaded into a zeroed CpuCore, one
// cpu_step(cpu, 0) is made (with -r: a cpu_run of one step, the threaded path
// the emulation runs on), and the registers, the listed memory, FLAGS under
// the suite's undefined-flag mask, the result, the pending-interrupt queue and
// the CPU's messages are compared. Forms where this CPU differs from the chip
// on purpose are handled by the table in chip_differences.cpp. Writes outside the
// listed addresses are found by scanning the whole megabyte after each batch.
//
// Files are parsed on worker threads; the CPU runs on the main thread only.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chip_differences.h"
#include "cpu/cpu.h"
#include "expectation.h"
#include "support/bare_core.h"
#include "vector_file.h"

namespace {

// Returned by main when there was nothing to test, so a caller can tell that apart from 0 (no
// failures), 1 (failures) and 2 (bad arguments or failed setup).
constexpr int SKIP_EXIT_CODE = 77;
// Tests run between two scans of the whole memory. A larger batch means fewer scans, but more
// tests to repeat when a scan finds a stray byte.
constexpr size_t BATCH = 64;
// Limits only what main prints for a failing test; TestResult::diffs keeps the full list.
constexpr size_t MAX_DIFFS_SHOWN = 4;

struct Options {
    std::vector<std::string> inputs;
    // Empty means main searches beside the vectors; a path given here must exist.
    std::string metadata;
    int max_failures_shown = 10;  // per file; -1 = all
    bool show_cpu_messages = false;
    bool through_run = false;
    // 0 lets main choose from the hardware, with a minimum of 2.
    unsigned jobs = 0;
};

void usage(FILE* f, const char* argv0) {
    std::fprintf(f,
                 "Usage: %s [options] DIR|FILE...\n"
                 "Runs the 8086 single-step vectors (*.json.gz) in DIR through the CPU.\n"
                 "  -m FILE   metadata.json with the undefined-flag masks (default: DIR/metadata.json\n"
                 "            or DIR/../metadata.json)\n"
                 "  -n N      show at most N failing tests per file (default 10, -1 for all)\n"
                 "  -e        echo the CPU's own messages to standard error\n"
                 "  -r        run each test as a cpu_run of one step instead of a cpu_step\n"
                 "  -j N      parse with N threads (default: all cores)\n",
                 argv0);
}

bool parse_args(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Fetches the argument after the current option. It advances the loop's own i, captured by
        // reference, so that the value is not parsed again as an option or an input.
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs %s\n", a.c_str(), what);
                return nullptr;
            }
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            usage(stdout, argv[0]);
            std::exit(0);
        } else if (a == "-m") {
            const char* v = value("a file");
            if (!v) return false;
            o->metadata = v;
        } else if (a == "-n") {
            const char* v = value("a number");
            if (!v) return false;
            // Any negative number removes the limit, and 0 leaves only the per-file counts.
            o->max_failures_shown = std::atoi(v);
        } else if (a == "-j") {
            const char* v = value("a number");
            if (!v) return false;
            // Clamped to 1 because 0 in Options means "not given"; -j 0 therefore parses with one
            // thread.
            o->jobs = unsigned(std::max(1, std::atoi(v)));
        } else if (a == "-e") {
            o->show_cpu_messages = true;
        } else if (a == "-r") {
            o->through_run = true;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return false;
        } else {
            o->inputs.push_back(a);
        }
    }
    // At least one input is required; without one, main prints the usage text and returns 2.
    return !o->inputs.empty();
}

// The CPU's messages go to file descriptor 2, which is pointed at a scratch
// file while tests run so that each test's text can be compared and cleared.
class StderrCapture {
  public:
    // Keeps a duplicate of the real descriptor 2 before replacing it, since say() and stop() need
    // it. After success, descriptor 2 and tmp_ share one open file and one offset, which take()
    // relies on.
    bool start() {
        saved_ = dup(2);
        FILE* tmp = std::tmpfile();
        if (saved_ < 0 || !tmp) return false;
        tmp_ = tmp;
        // Sends text buffered so far to the real standard error; flushed later, it would land in
        // the scratch file and be charged to the first test.
        std::fflush(stderr);
        dup2(fileno(tmp_), 2);
        return true;
    }
    void stop() {
        // saved_ is -1 before start() and after a stop(), so calling this again does nothing.
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
        if (tmp_) std::fclose(tmp_);
        tmp_ = nullptr;
    }
    // Text written since the last call.
    std::string take() {
        std::fflush(stderr);
        // Each call ends by rewinding to 0, so the current offset equals the number of bytes
        // written since the previous call.
        off_t end = lseek(2, 0, SEEK_CUR);
        std::string s;
        if (end > 0) {
            // At most 4096 bytes are returned; the truncation below discards whatever lies beyond
            // them.
            s.resize(size_t(std::min<off_t>(end, 4096)));
            ssize_t n = pread(2, s.data(), s.size(), 0);
            s.resize(n > 0 ? size_t(n) : 0);
            if (ftruncate(2, 0) != 0) {
                // Nothing sensible to do; the next read shows the old text again.
            }
            // Truncating does not move the offset. Without this rewind, the next message would be
            // written after a gap of zero bytes and its length would include the old text.
            lseek(2, 0, SEEK_SET);
        }
        return s;
    }
    // Our own diagnostics while the capture is active.
    void say(const std::string& text) const {
        // Writes straight to the kept descriptor, so the text does not enter the scratch file and
        // show up as output of the CPU. When no capture is active this is plain descriptor 2.
        int fd = saved_ >= 0 ? saved_ : 2;
        ssize_t n = write(fd, text.data(), text.size());
        (void)n;
    }

  private:
    int saved_ = -1;
    FILE* tmp_ = nullptr;
};

// Keeps a multi-line message on one report line: a newline becomes a backslash and n, and byte 07
// becomes \x07. The casts to uint8_t matter where char is signed, as bytes from 80 up would
// otherwise be negative and be taken for control characters.
std::string escape(const std::string& s) {
    std::string out;
    for (char ch : s) {
        if (ch == '\n')
            out += "\\n";
        else if (ch == '"')
            out += "\\\"";
        else if (uint8_t(ch) < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", uint8_t(ch));
            out += b;
        } else
            out += ch;
    }
    return out;
}

// Formats bytes as, for example, "08 1C"; with n == 0 it returns "none" and v is not read.
std::string hex_list(const uint8_t* v, size_t n) {
    if (n == 0) return "none";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        char b[8];
        std::snprintf(b, sizeof b, "%s%02X", i ? " " : "", v[i]);
        s += b;
    }
    return s;
}

enum class Status { PASS, FAIL, SKIP };

// skipping_form is an index into CHIP_DIFFERENCES and has meaning only with SKIP. A test that ran
// is a PASS exactly when diffs is empty.
struct TestResult {
    Status status = Status::PASS;
    int skipping_form = -1;
    std::vector<std::string> diffs;
};

// Returns the index of the first nonzero byte, or -1. The word loop stops without stepping past
// the word that is not zero, and the byte loop then finds the exact place, or checks a tail
// shorter than 8 bytes. With n = 20 and only p[13] set, the word at 0 is zero, the word at 8 stops
// the loop, and the byte loop goes from 8 to 13.
long find_nonzero(const uint8_t* p, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w) break;
    }
    for (; i < n; ++i)
        if (p[i]) return long(i);
    return -1;
}

// Runs tests one after another on a single reused core. Two things must hold between tests: the
// core's memory is all zero, and every entry of slot_ is -1. load_state() writes only the listed
// bytes and depends on the first; build_expectation() depends on the second.
class Runner {
  public:
    // masks and capture are held by reference and must outlive the Runner.
    Runner(const FlagMasks& masks, StderrCapture& capture, bool echo, bool through_run)
        : masks_(masks), capture_(capture), echo_(echo), through_run_(through_run), slot_(RAM_SIZE + 1, -1) {
        core_.reset(new BareCore());
        // Memory stays all zero between tests; a port reads as all ones; a call
        // of the interrupt hook pops nothing (RUN_YIELD), so the state stays
        // comparable.
        bare_core_init(core_.get(), false);
        core_->in_value = 0xFFFF;
        core_->hook_result = RUN_YIELD;
        core_->record_ports = false;
        form_touched_.assign(size_t(CHIP_DIFFERENCE_COUNT), 0);
        form_skipped_.assign(size_t(CHIP_DIFFERENCE_COUNT), 0);
    }

    // Runs one file's tests; results[i] belongs to tests[i].
    std::vector<TestResult> run_file(const VectorFile& vf) {
        std::vector<TestResult> results(vf.tests.size());
        for (size_t start = 0; start < vf.tests.size(); start += BATCH) {
            size_t end = std::min(vf.tests.size(), start + BATCH);
            for (size_t i = start; i < end; ++i) results[i] = run_test(vf.tests[i], false);
            if (find_nonzero(core_->cpu.ram, RAM_SIZE + 1) >= 0) {
                // Something wrote where no vector looked: find out which test.
                std::memset(core_->cpu.ram, 0, RAM_SIZE + 1);
                // Repeats the whole batch with a scan after each test and overwrites the first
                // results, so a stray write is reported against the test that made it. Repeating
                // is possible because load_state() sets the state afresh each time.
                for (size_t i = start; i < end; ++i) results[i] = run_test(vf.tests[i], true);
            }
        }
        // Skips are counted from the finished results, so a repeated batch does not count them
        // twice.
        for (const TestResult& r : results)
            if (r.status == Status::SKIP) ++form_skipped_[size_t(r.skipping_form)];
        return results;
    }

    // Both vectors are indexed like CHIP_DIFFERENCES.
    const std::vector<long>& form_touched() const { return form_touched_; }
    const std::vector<long>& form_skipped() const { return form_skipped_; }

  private:
    // The order matters: the state is loaded first, then the instruction is decoded and the
    // expectation built and adjusted while the core still holds the initial state. Only then does
    // the CPU run, and memory is cleared after the comparison has read it.
    TestResult run_test(const TestCase& t, bool scan_after) {
        CpuCore& cpu = core_->cpu;
        TestResult res;
        load_state(t);
        InsnShape shape = decode_shape(cpu);
        Expectation e;
        build_expectation(t, shape, &e);
        RuleContext ctx{t, cpu, shape, masks_};
        // Counted once per test, not again when a batch is re-run.
        std::vector<long> touched(size_t(CHIP_DIFFERENCE_COUNT), 0);
        RuleVerdict verdict = apply_chip_differences(ctx, e, &res.skipping_form, touched.data());
        if (!scan_after)
            for (int i = 0; i < CHIP_DIFFERENCE_COUNT; ++i) form_touched_[size_t(i)] += touched[size_t(i)];
        // HLT (F4) with rep_count 0 must return RUN_YIELD. This comes after the rules, so it
        // replaces any result they set.
        if (shape.opcode == 0xF4 && shape.rep_count == 0) e.result = RUN_YIELD;

        if (verdict == RuleVerdict::SKIP) {
            res.status = Status::SKIP;
            // Nothing was executed, but the vector's bytes are already loaded and would leak into
            // the next test.
            clear_memory(e);
            return res;
        }

        int r;
        if (through_run_) {
            // Starts every test from the same step count, whatever the previous run left there.
            cpu.step_count = 0;
            r = cpu_run(&cpu, 1);
        } else {
            r = cpu_step(&cpu, 0);
        }
        // Taken after every run, even without echo, so that one test's text cannot be mistaken for
        // the next one's.
        std::string text = capture_.take();
        if (echo_ && !text.empty()) capture_.say(text);
        compare(e, r, text, &res.diffs);
        clear_memory(e);
        if (scan_after) {
            // The addresses in e.ram were just cleared, so any byte still nonzero was written
            // somewhere the expectation does not mention.
            long stray = find_nonzero(cpu.ram, RAM_SIZE + 1);
            if (stray >= 0) {
                char b[96];
                std::snprintf(b, sizeof b, "memory written outside the vector's addresses: [%05lX] = %02X",
                              stray, cpu.ram[stray]);
                // Placed first so that it is not cut off by MAX_DIFFS_SHOWN.
                res.diffs.insert(res.diffs.begin(), b);
                // Only the first stray address is known and there may be more, so all of memory is
                // wiped to keep them from the next test.
                std::memset(cpu.ram, 0, RAM_SIZE + 1);
            }
        }
        res.status = res.diffs.empty() ? Status::PASS : Status::FAIL;
        return res;
    }

    // Copies registers by position: the eight entries from R_AX and the four from R_ES must be in
    // the same order as cpu.regs and cpu.sregs. Fields that a vector does not describe are reset
    // too, as the previous test may have changed them.
    void load_state(const TestCase& t) {
        CpuCore& cpu = core_->cpu;
        const uint16_t* r = t.initial.regs;  // registers not listed are 0
        for (int i = 0; i < 8; ++i) cpu.regs[i] = r[R_AX + i];
        for (int i = 0; i < 4; ++i) cpu.sregs[i] = r[R_ES + i];
        cpu.ip = r[R_IP];
        cpu.flags = r[R_FLAGS];
        cpu.seg_override = 0;
        cpu.halted = 0;
        cpu.irq_count = 0;
        std::memset(cpu.irq_queue, 0, sizeof cpu.irq_queue);
        core_->vectors_seen.clear();
        // Bytes not listed are left alone and read as 0, because each test clears up after itself.
        for (const auto& p : t.initial.ram) cpu.ram[p.first] = p.second;
    }

    void build_expectation(const TestCase& t, const InsnShape& shape, Expectation* e) {
        const CpuCore& cpu = core_->cpu;
        // A register without its bit in present is expected to keep its initial value. If only IP
        // is marked, a change to any other register is an error.
        for (int i = 0; i < R_COUNT; ++i)
            e->regs[i] = (t.final_state.present >> i) & 1 ? t.final_state.regs[i] : t.initial.regs[i];
        e->ram.reserve(t.initial.ram.size() + t.final_state.ram.size() + 4);
        // Gives each address one entry, however often it is listed. With 12 at 00500 in the
        // initial state and 34 in the final one, the first call stores current byte 12 and
        // expected 12, and the second changes only the expected value to 34. An address found only
        // in the final state gets a current byte of 0.
        auto add = [&](uint32_t a, uint8_t v) {
            int32_t& s = slot_[a];
            if (s >= 0) {
                e->ram[size_t(s)].expected = v;
            } else {
                s = int32_t(e->ram.size());
                e->ram.push_back({a, cpu.ram[a], v});
            }
        };
        // The initial bytes go first so that final ones override them; a byte listed only here
        // must come through the step unchanged.
        for (const auto& p : t.initial.ram) add(p.first, p.second);
        for (const auto& p : t.final_state.ram) add(p.first, p.second);
        // Resets just the entries used, which avoids refilling a table as large as memory for
        // every test.
        for (const RamCheck& rc : e->ram) slot_[rc.addr] = -1;
        e->flags_mask = masks_.mask_for(shape.opcode, shape.reg);
    }

    // Covers the initial and final addresses, which is what returns memory to all zero unless the
    // CPU wrote elsewhere.
    void clear_memory(const Expectation& e) {
        for (const RamCheck& rc : e.ram) core_->cpu.ram[rc.addr] = 0;
    }

    // Adds one line to d per mismatch and does not stop at the first, so an empty d means the test
    // passed.
    void compare(const Expectation& e, int result, const std::string& text, std::vector<std::string>* d) {
        const CpuCore& cpu = core_->cpu;
        char b[160];
        // Any call of the hook counts as a difference, whatever the vector expects; with several
        // calls only the last vector is named.
        if (!core_->vectors_seen.empty()) {
            std::snprintf(b, sizeof b, "interrupt hook called (vector %02X)", core_->vectors_seen.back());
            d->push_back(b);
        }
        uint16_t got[R_COUNT];
        for (int i = 0; i < 8; ++i) got[i] = cpu.regs[i];
        for (int i = 0; i < 4; ++i) got[R_ES + i] = cpu.sregs[i];
        got[R_IP] = cpu.ip;
        got[R_FLAGS] = cpu.flags;
        // Stops before R_FLAGS, which is compared separately under its mask.
        for (int i = 0; i < R_FLAGS; ++i) {
            if (got[i] != e.regs[i]) {
                std::snprintf(b, sizeof b, "%s: got %04X (expected %04X)", REG_DISPLAY_NAMES[i], got[i],
                              e.regs[i]);
                d->push_back(b);
            }
        }
        // Bits outside the mask are ignored: with mask F7FF, got 0887 and expected 0087 both
        // reduce to 0087 and match.
        if ((got[R_FLAGS] & e.flags_mask) != (e.regs[R_FLAGS] & e.flags_mask)) {
            if (e.flags_mask == 0xFFFF)
                std::snprintf(b, sizeof b, "FLAGS: got %04X (expected %04X)", got[R_FLAGS], e.regs[R_FLAGS]);
            else
                std::snprintf(b, sizeof b, "FLAGS: got %04X (expected %04X, compared bits %04X)",
                              got[R_FLAGS], e.regs[R_FLAGS], e.flags_mask);
            d->push_back(b);
        }
        for (const RamCheck& rc : e.ram) {
            if (cpu.ram[rc.addr] != rc.expected) {
                std::snprintf(b, sizeof b, "[%05X]: got %02X (expected %02X)", rc.addr, cpu.ram[rc.addr],
                              rc.expected);
                d->push_back(b);
            }
        }
        if (result != e.result) {
            std::snprintf(b, sizeof b, "result: got %d (expected %d)", result, e.result);
            d->push_back(b);
        }
        // Keeps a corrupt count from sending the comparison and hex_list() outside 256 entries.
        int n = std::clamp(int(cpu.irq_count), 0, 256);
        // The sizes are compared first, so std::equal reads no more than n entries of the queue.
        if (size_t(n) != e.queued.size() || !std::equal(e.queued.begin(), e.queued.end(), cpu.irq_queue)) {
            std::string s = "queued interrupts: got " + hex_list(cpu.irq_queue, size_t(n)) + " (expected " +
                            hex_list(e.queued.data(), e.queued.size()) + ")";
            d->push_back(s);
        }
        // The text must match exactly, so an unexpected message fails a test even when its
        // registers and memory are right.
        if (text != e.message) {
            std::string s =
                "stderr: got " + (text.empty() ? std::string("nothing") : "\"" + escape(text) + "\"") +
                " (expected " +
                (e.message.empty() ? std::string("nothing") : "\"" + escape(e.message) + "\"") + ")";
            d->push_back(s);
        }
    }

    const FlagMasks& masks_;
    StderrCapture& capture_;
    bool echo_;
    bool through_run_;
    std::unique_ptr<BareCore> core_;
    std::vector<int32_t> slot_;  // address -> index into Expectation::ram while building
    std::vector<long> form_touched_;
    std::vector<long> form_skipped_;
};

// Expands directories into their *.json.gz files and keeps the inputs in the order given.
// first_dir receives the folder used to look for metadata.json, and missing the first path that is
// neither a directory nor a regular file.
std::vector<std::string> collect_files(const std::vector<std::string>& inputs, std::string* first_dir,
                                       std::string* missing) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    for (const std::string& in : inputs) {
        std::error_code ec;
        if (fs::is_directory(in, ec)) {
            if (first_dir->empty()) *first_dir = in;
            std::vector<std::string> here;
            for (const auto& entry : fs::directory_iterator(in, ec)) {
                std::string name = entry.path().filename().string();
                // The size test must come first: it keeps size() - 8 from wrapping around on short
                // names, and it excludes a file called just ".json.gz".
                if (name.size() > 8 && name.compare(name.size() - 8, 8, ".json.gz") == 0)
                    here.push_back(entry.path().string());
            }
            // Directory iteration has no defined order; sorting makes reports come out in the same
            // order each time.
            std::sort(here.begin(), here.end());
            files.insert(files.end(), here.begin(), here.end());
        } else if (fs::is_regular_file(in, ec)) {
            // A file named directly is accepted whatever its extension.
            files.push_back(in);
            if (first_dir->empty()) *first_dir = fs::path(in).parent_path().string();
        } else if (missing->empty()) {
            *missing = in;
        }
    }
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!parse_args(argc, argv, &opt)) {
        usage(stderr, argv[0]);
        return 2;
    }
    std::string dir, missing;
    std::vector<std::string> files = collect_files(opt.inputs, &dir, &missing);
    // A missing path leads to a skip only if no other input supplied files; otherwise it is just a
    // warning.
    if (!missing.empty() && files.empty()) {
        std::printf("conformance vectors not found at %s: skipping\n", missing.c_str());
        return SKIP_EXIT_CODE;
    }
    if (files.empty()) {
        std::printf("no *.json.gz conformance vectors in %s: skipping\n", opt.inputs[0].c_str());
        return SKIP_EXIT_CODE;
    }
    if (!missing.empty()) std::printf("warning: %s not found, ignored\n", missing.c_str());

    FlagMasks masks;
    std::vector<std::string> candidates;
    if (!opt.metadata.empty())
        candidates = {opt.metadata};
    else
        candidates = {dir + "/metadata.json", dir + "/../metadata.json"};
    bool have_masks = false;
    // The first candidate that exists decides. If it cannot be read the run ends with 2 instead of
    // moving on to the next one.
    for (const std::string& m : candidates) {
        std::error_code ec;
        if (!std::filesystem::exists(m, ec)) continue;
        std::string err;
        if (!read_flag_masks(m, &masks, &err)) {
            std::fprintf(stderr, "%s: %s\n", m.c_str(), err.c_str());
            return 2;
        }
        have_masks = true;
        break;
    }
    if (!have_masks) {
        // A metadata file that was asked for must be there, whereas a failed default search only
        // gives a warning.
        if (!opt.metadata.empty()) {
            std::fprintf(stderr, "%s: cannot open\n", opt.metadata.c_str());
            return 2;
        }
        std::printf("warning: no metadata.json found; FLAGS compared in full\n");
    }

    StderrCapture capture;
    // From here until stop(), anything written to standard error lands in the scratch file, so
    // reports in the loop below go to standard output.
    if (!capture.start()) {
        std::fprintf(stderr, "cannot redirect standard error\n");
        return 2;
    }
    Runner runner(masks, capture, opt.show_cpu_messages, opt.through_run);

    // hardware_concurrency() may return 0 when the number is unknown; the minimum of 2 covers that
    // as well.
    unsigned jobs = opt.jobs ? opt.jobs : std::max(2u, std::thread::hardware_concurrency());
    std::deque<std::future<VectorFile>> pending;
    size_t next = 0;
    // Starts parsers until jobs files are pending. Files already parsed but not yet run count too,
    // which bounds the memory held as well as the threads.
    auto launch = [&] {
        while (next < files.size() && pending.size() < jobs) {
            pending.push_back(std::async(std::launch::async, read_vector_file, files[next]));
            ++next;
        }
    };

    long passed = 0, failed = 0, skipped = 0;
    launch();
    while (!pending.empty()) {
        // Waits for the oldest file even if a later one is ready, so results are printed in the
        // order of files.
        VectorFile vf = pending.front().get();
        pending.pop_front();
        // Refills the freed place before the tests run, so that parsing goes on while the CPU is
        // busy.
        launch();
        if (!vf.error.empty()) {
            std::printf("%s: %s\n", vf.display_name.c_str(), vf.error.c_str());
            // A file that cannot be read counts as one failure, which makes the exit status 1.
            ++failed;
            continue;
        }
        std::vector<TestResult> results = runner.run_file(vf);
        long fp = 0, ff = 0, fs = 0, shown = 0;
        for (size_t i = 0; i < results.size(); ++i) {
            const TestResult& r = results[i];
            if (r.status == Status::PASS) ++fp;
            if (r.status == Status::SKIP) ++fs;
            if (r.status != Status::FAIL) continue;
            ++ff;
            // Failures past the limit are still counted in ff. With 25 failures and a limit of 10,
            // ten lines are printed, followed by "15 more".
            if (opt.max_failures_shown >= 0 && shown >= opt.max_failures_shown) continue;
            ++shown;
            const TestCase& t = vf.tests[i];
            std::string line = vf.display_name + " #" + std::to_string(t.index) + " " + t.name + ":";
            for (size_t k = 0; k < r.diffs.size() && k < MAX_DIFFS_SHOWN; ++k)
                line += (k ? ", " : " ") + r.diffs[k];
            if (r.diffs.size() > MAX_DIFFS_SHOWN)
                line += ", ... (" + std::to_string(r.diffs.size() - MAX_DIFFS_SHOWN) + " more)";
            std::printf("%s\n", line.c_str());
        }
        if (ff > shown) std::printf("%s: ... %ld more failing tests\n", vf.display_name.c_str(), ff - shown);
        // A file whose tests all passed prints nothing.
        if (ff || fs)
            std::printf("%s: %ld passed, %ld failed, %ld skipped\n", vf.display_name.c_str(), fp, ff, fs);
        // Shows each file's results at once even when output goes to a pipe or file, where it is
        // normally held back in a buffer.
        std::fflush(stdout);
        passed += fp;
        failed += ff;
        skipped += fs;
    }
    capture.stop();

    bool any_form = false;
    for (int i = 0; i < CHIP_DIFFERENCE_COUNT; ++i) {
        long touched = runner.form_touched()[size_t(i)], sk = runner.form_skipped()[size_t(i)];
        // Forms that applied to no test in this run are left out of the table.
        if (!touched) continue;
        if (!any_form) std::printf("forms handled as this CPU defines them (tests, of which skipped):\n");
        any_form = true;
        std::printf("  %-44s %6ld %6ld  %s\n", CHIP_DIFFERENCES[i].form, touched, sk,
                    CHIP_DIFFERENCES[i].behaviour);
    }
    std::printf("%ld passed, %ld failed, %ld skipped\n", passed, failed, skipped);
    // Skipped tests do not affect the exit status.
    return failed ? 1 : 0;
}
