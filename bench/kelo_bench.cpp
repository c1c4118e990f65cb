// kelo-bench: guest instructions per second of the interpreter on fixed
// workloads (bench/*.asm), run through cpu_run in bunches the way the
// emulation thread runs its slices, every RunState looked at. No machine is built: the vectors point into the
// BIOS trap and the interrupt hook only recognises the workload's end (INT E0h, or INT 21h/4Ch for the DOS
// builds); ports read as FFh. With the ZZT files at hand, a last workload plays TOWN through the headless
// driver in turbo.
//
// Counting: each cpu_step is one instruction, except a REP-prefixed string
// instruction, which counts one instruction per iteration it performed (CX
// before minus CX after, at least 1). The count comes from an untimed first
// run stepping through cpu_step; the timed runs must make the same number of
// steps.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "support/bare_core.h"
#include "zzt_workload.h"

namespace {

constexpr uint16_t LOAD_SEGMENT = 0x1000;
constexpr uint64_t STEP_LIMIT = 4000000000ull;
// Steps per cpu_run call in the timed runs, about one slice of the emulation thread.
constexpr uint32_t BUNCH_STEPS = 65536;

bool read_file(const std::string& path, std::vector<uint8_t>* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    std::fclose(f);
    return true;
}

// A COM image at LOAD_SEGMENT:0100 with all vectors in the BIOS trap.
void load(BareCore* b, const std::vector<uint8_t>& image) {
    bare_core_init(b, true);
    b->in_value = 0xFF;
    b->record_ports = false;
    b->stops_at_exit = true;
    CpuCore* cpu = &b->cpu;
    uint32_t base = uint32_t(LOAD_SEGMENT) << 4;
    cpu->ram[base] = 0xCD;  // INT 20h at PSP:0000, as DOS would have it
    cpu->ram[base + 1] = 0x20;
    std::memcpy(cpu->ram + base + 0x100, image.data(), image.size());
    for (int s = 0; s < 4; ++s) cpu->sregs[s] = LOAD_SEGMENT;
    cpu->ip = 0x100;
    cpu->regs[REG_SP] = 0xFFFE;
}

bool is_string_op(uint8_t op) { return (op >= 0xA4 && op <= 0xA7) || (op >= 0xAA && op <= 0xAF); }

// True when the instruction at CS:IP is a REP/REPNE string instruction.
bool rep_string_at_ip(const CpuCore* cpu) {
    bool rep = false;
    for (int k = 0; k < 8; ++k) {
        uint8_t op = mem_read8(cpu, cpu->sregs[SEG_CS], uint16_t(cpu->ip + k));
        if (op == 0xF2 || op == 0xF3)
            rep = true;
        else if (op != 0x26 && op != 0x2E && op != 0x36 && op != 0x3E)
            return rep && is_string_op(op);
    }
    return false;
}

struct RunOutcome {
    bool finished = false;
    std::string problem;
    uint64_t steps = 0;
    uint64_t instructions = 0;
    uint64_t rep_steps = 0;
    double seconds = 0;
};

// What a RunState other than RUN_CONTINUE means for the run; false when the
// run goes on.
bool run_ends(BareCore* b, int r, RunOutcome* out) {
    CpuCore* cpu = &b->cpu;
    if (r == RUN_STOP) {
        if (!b->exited)
            out->problem = "stopped before reaching its end";
        else if (b->exit_status != 0)
            out->problem = "ended with status " + std::to_string(b->exit_status);
        else
            out->finished = true;
        return true;
    }
    if (r == RUN_YIELD && cpu->halted) {
        out->problem = "halted";
        return true;
    }
    if (r >= RUN_IDLE) cpu->step_count = 0;
    return false;
}

// Steps until the workload ends. The counting form calls cpu_step once per
// step and peeks at each instruction first to count REP iterations; the timed
// form runs bunches through cpu_run, as the emulation thread's slices do.
template <bool COUNT>
RunOutcome run(BareCore* b) {
    CpuCore* cpu = &b->cpu;
    RunOutcome out;
    uint64_t steps = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (;;) {
        int r;
        if constexpr (COUNT) {
            const bool rep = rep_string_at_ip(cpu);
            const uint16_t cx_before = cpu->regs[REG_CX];
            cpu->step_count++;
            r = cpu_step(cpu, 0);
            ++steps;
            if (rep) {
                uint16_t done = uint16_t(cx_before - cpu->regs[REG_CX]);
                out.instructions += done ? done : 1;
                ++out.rep_steps;
            } else {
                ++out.instructions;
            }
        } else {
            const uint32_t before = cpu->step_count;
            r = cpu_run(cpu, before + BUNCH_STEPS);
            steps += cpu->step_count - before;
        }
        if (r == RUN_CONTINUE) [[likely]] {
            if (steps >= STEP_LIMIT) [[unlikely]] {
                out.problem = "did not end within the step limit";
                break;
            }
            continue;
        }
        if (run_ends(b, r, &out)) break;
    }
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    out.steps = steps;
    return out;
}

std::string grouped(uint64_t v) {
    std::string s = std::to_string(v);
    for (int i = int(s.size()) - 3; i > 0; i -= 3) s.insert(size_t(i), ",");
    return s;
}

// Runs one workload (counting run, then the timed runs); false on failure.
bool bench_workload(BareCore* b, const std::string& name, const std::string& path, int runs) {
    std::vector<uint8_t> image;
    if (!read_file(path, &image) || image.empty() || image.size() > 0xFE00) {
        std::fprintf(stderr, "%s: cannot read the workload %s\n", name.c_str(), path.c_str());
        return false;
    }
    load(b, image);
    RunOutcome counted = run<true>(b);
    if (!counted.finished) {
        std::printf("%-11s %s after %s steps (CS:IP %04X:%04X)\n", name.c_str(), counted.problem.c_str(),
                    grouped(counted.steps).c_str(), b->cpu.sregs[SEG_CS], b->cpu.ip);
        return false;
    }
    double best = 0;
    for (int i = 0; i < runs; ++i) {
        load(b, image);
        RunOutcome timed = run<false>(b);
        if (!timed.finished || timed.steps != counted.steps) {
            std::printf("%-11s timed run differed from the counting run\n", name.c_str());
            return false;
        }
        if (best == 0 || timed.seconds < best) best = timed.seconds;
    }
    std::printf(
        "%-11s %14s instructions %8.3f s %8.1f M instructions/s  (%s cpu_step calls, %s of them REP)\n",
        name.c_str(), grouped(counted.instructions).c_str(), best, counted.instructions / best / 1e6,
        grouped(counted.steps).c_str(), grouped(counted.rep_steps).c_str());
    return true;
}

// -c: the instruction count of one program, counted as above, alone on stdout.
int count_only(BareCore* b, const std::string& path) {
    std::vector<uint8_t> image;
    if (!read_file(path, &image) || image.empty() || image.size() > 0xFE00) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    load(b, image);
    RunOutcome counted = run<true>(b);
    if (!counted.finished) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), counted.problem.c_str());
        return 1;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(counted.instructions));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = KELO_GUEST_DIR;
    std::string shared = KELO_SHARED_DIR;
    std::string count_path;
    std::vector<std::string> only;
    int runs = 3;
    bool show_screen = false;
    double zzt_seconds = ZZT_DEFAULT_SECONDS;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-d" && i + 1 < argc) {
            dir = argv[++i];
        } else if (a == "-r" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "-s" && i + 1 < argc) {
            shared = argv[++i];
        } else if (a == "-z" && i + 1 < argc) {
            zzt_seconds = std::max(1.0, std::atof(argv[++i]));
        } else if (a == "-w" && i + 1 < argc) {
            only.push_back(argv[++i]);
        } else if (a == "-v") {
            show_screen = true;
        } else if (a == "-c" && i + 1 < argc) {
            count_path = argv[++i];
        } else {
            std::fprintf(
                stderr,
                "Usage: %s [-d GUEST_DIR] [-r RUNS] [-w WORKLOAD]... [-s SHARED_DIR] [-z ZZT_SECONDS] [-v]\n"
                "       %s -c PROGRAM.COM   (print its instruction count only)\n"
                "Workloads: int_mix string_mix redraw zzt\n",
                argv[0], argv[0]);
            return 2;
        }
    }
    std::unique_ptr<BareCore> b(new BareCore());
    if (!count_path.empty()) return count_only(b.get(), count_path);
    auto wanted = [&](const char* name) {
        return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
    };
    std::printf("guest instructions per second through cpu_run, best of %d timed runs\n", runs);
    std::printf("(a cpu_step is one instruction; a REP string instruction counts one per iteration)\n");
    int failures = 0;
    for (const char* name : {"int_mix", "string_mix", "redraw"}) {
        if (!wanted(name)) continue;
        if (!bench_workload(b.get(), name, dir + "/" + name + ".com", runs)) ++failures;
    }
    if (wanted("zzt")) {
        b.reset();  // the headless machine brings its own memory
        ZztOutcome z = run_zzt_workload(shared + "/guests/zzt", zzt_seconds, runs);
        if (!z.skipped_because.empty()) {
            std::printf("%-11s skipped: %s\n", "zzt", z.skipped_because.c_str());
        } else if (!z.problem.empty()) {
            std::printf("%-11s %s\n", "zzt", z.problem.c_str());
            ++failures;
        } else {
            std::printf(
                "%-11s %14s instructions %8.3f s %8.1f M instructions/s  (TOWN, %.0f emulated s in turbo, "
                "%s cpu_step calls)\n",
                "zzt", grouped(z.instructions).c_str(), z.seconds, z.instructions / z.seconds / 1e6,
                zzt_seconds, grouped(z.steps).c_str());
            if (show_screen) std::printf("%s\n", z.screen.c_str());
        }
    }
    return failures ? 1 : 0;
}
