// kelo-soak: random-code soak of the CPU. Millions of cpu_step calls on
// random memory and random register states must never fault, never touch
// memory outside the emulated megabyte and its guard byte, and keep the
// record's invariants (hooks, counters, queue bounds, no prefix left over).
//
// The CpuCore sits in its own mapping with an inaccessible page behind it and
// a canary-filled gap in front, so an access past either end of the record
// faults at once or shows as a changed canary. The CPU's own messages (random
// code hits invalid opcodes all the time) go to a scratch file; if the
// process dies, the end of that file and the step reached are printed.
//
// A watchdog thread ends the run with a report when a single cpu_step has not
// returned for HANG_SECONDS: a guest must not be able to hang the CPU either.
//
// Usage: kelo-soak [STEPS [SEED]]
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "cpu/cpu.h"
#include "support/rng.h"

namespace {

constexpr uint64_t RERANDOMISE_EVERY = 20000;
constexpr uint8_t CANARY = 0xA5;

Rng g_rng{1};
int g_saved_stderr = -1;
int g_capture_fd = -1;
std::atomic<uint64_t> g_step{0};
constexpr int HANG_SECONDS = 10;
uint64_t g_seed = 1;
uint64_t g_hook_calls = 0;

uint16_t soak_port_in(CpuCore*, uint16_t) { return uint16_t(g_rng.below(256)); }
void soak_port_out(CpuCore*, uint16_t, uint16_t) {}

// Answers like a service would: mostly "done", sometimes wait, idle, sleep or
// stop, and now and then a result in CF and AX.
int soak_interrupt(CpuCore* cpu, uint8_t) {
    ++g_hook_calls;
    uint32_t pick = g_rng.below(100);
    if (pick < 20) {
        cpu->flags ^= FLAG_CF;
        cpu->regs[REG_AX] = uint16_t(g_rng.next());
    }
    if (pick < 85) return RUN_CONTINUE;
    if (pick < 92) return RUN_YIELD;
    if (pick < 95) return RUN_IDLE;
    if (pick < 97) return RUN_SLEEP_BASE + int(g_rng.below(20));
    return RUN_STOP;
}

void write_saved(const char* s, size_t n) {
    int fd = g_saved_stderr >= 0 ? g_saved_stderr : 2;
    while (n > 0) {
        ssize_t w = write(fd, s, n);
        if (w <= 0) return;
        s += w;
        n -= size_t(w);
    }
}

// Async-signal-safe: formats a number without stdio.
void write_number(uint64_t v) {
    char buf[24];
    int i = sizeof buf;
    do {
        buf[--i] = char('0' + v % 10);
        v /= 10;
    } while (v && i > 0);
    write_saved(buf + i, sizeof buf - size_t(i));
}

void report_death(const char* what) {
    if (g_capture_fd >= 0) {
        off_t end = lseek(g_capture_fd, 0, SEEK_END);
        off_t from = end > 600 ? end - 600 : 0;
        char buf[600];
        ssize_t n = pread(g_capture_fd, buf, sizeof buf, from);
        ssize_t first = 0;  // start at a line
        while (from > 0 && first < n && buf[first] != '\n') ++first;
        if (first < n && from > 0) ++first;
        if (n > first) {
            write_saved("--- last CPU messages ---\n", 25);
            write_saved(buf + first, size_t(n - first));
        }
    }
    write_saved("kelo-soak: ", 11);
    write_saved(what, strlen(what));
    write_saved(" at step ", 9);
    write_number(g_step.load(std::memory_order_relaxed));
    write_saved(" with seed ", 11);
    write_number(g_seed);
    write_saved("\n", 1);
}

void on_fatal_signal(int sig) {
    report_death(sig == SIGSEGV  ? "SIGSEGV"
                 : sig == SIGBUS ? "SIGBUS"
                 : sig == SIGFPE ? "SIGFPE"
                                 : "SIGABRT");
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

// Called by the sanitizer runtimes (when linked in) just before they end the process.
extern "C" void __sanitizer_set_death_callback(void (*)(void)) __attribute__((weak));

namespace {

void on_sanitizer_death() { report_death("sanitizer report"); }

struct Placement {
    CpuCore* cpu;
    uint8_t* front_gap;
    size_t front_gap_size;
};

// The record ends exactly where an inaccessible page begins.
bool place_core(Placement* p) {
    long page = sysconf(_SC_PAGESIZE);
    size_t body = (sizeof(CpuCore) + size_t(page) - 1) / size_t(page) * size_t(page);
    size_t total = body + 2 * size_t(page);
    void* m = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return false;
    uint8_t* base = static_cast<uint8_t*>(m);
    if (mprotect(base, size_t(page), PROT_NONE) != 0) return false;
    if (mprotect(base + size_t(page) + body, size_t(page), PROT_NONE) != 0) return false;
    uint8_t* end = base + size_t(page) + body;
    uint8_t* start = end - sizeof(CpuCore);
    start -= reinterpret_cast<uintptr_t>(start) % alignof(CpuCore);
    p->front_gap = base + page;
    p->front_gap_size = size_t(start - p->front_gap);
    std::memset(p->front_gap, CANARY, p->front_gap_size);
    p->cpu = new (start) CpuCore();
    return true;
}

void randomise(CpuCore* cpu) {
    // Whole megabyte random, 8 bytes at a time.
    for (uint32_t a = 0; a + 8 <= RAM_SIZE; a += 8) {
        uint64_t v = g_rng.next();
        std::memcpy(cpu->ram + a, &v, 8);
    }
    cpu->ram[RAM_SIZE] = uint8_t(g_rng.next());
    // Some vectors lead into the BIOS trap, as after machine initialisation;
    // the others stay random.
    cpu_point_vectors_at_trap(cpu);
    for (int v = 0; v < 256; ++v) {
        if (g_rng.below(2)) continue;
        const uint32_t random = uint32_t(g_rng.next());
        std::memcpy(cpu->ram + v * 4, &random, 4);
    }
    for (auto& r : cpu->regs) r = uint16_t(g_rng.next());
    for (auto& s : cpu->sregs) s = uint16_t(g_rng.next());
    // Edge segments and offsets now and then: the top of memory and offset FFFFh.
    if (g_rng.below(4) == 0) cpu->sregs[g_rng.below(4)] = 0xFFFF;
    if (g_rng.below(4) == 0) cpu->regs[g_rng.below(8)] = 0xFFFF;
    cpu->ip = uint16_t(g_rng.next());
    if (g_rng.below(8) == 0) {  // start inside the trap window
        cpu->sregs[SEG_CS] = BIOS_TRAP_SEGMENT;
        cpu->ip = uint16_t(BIOS_TRAP_OFFSET + g_rng.below(256));
    }
    cpu->flags = uint16_t((g_rng.next() & 0x0FD5) | 0xF002);
    cpu->seg_override = 0;
    cpu->halted = 0;
    cpu->irq_count = 0;
}

bool check_invariants(const CpuCore* cpu, const Placement& p, uint32_t step_count, const char** what) {
    if (cpu->port_in != soak_port_in || cpu->port_out != soak_port_out || cpu->int_hook != soak_interrupt)
        *what = "a hook pointer changed";
    else if (cpu->hold_count != 0)
        *what = "hold_count changed";
    else if (cpu->step_count != step_count)
        *what = "step_count changed by the CPU";
    else if (cpu->irq_count < 0 || cpu->irq_count > 256)
        *what = "irq_count out of range";
    else if (cpu->seg_override != 0)
        *what = "seg_override left set after the step";
    else if (cpu->halted > 1)
        *what = "halted is neither 0 nor 1";
    else
        return true;
    (void)p;
    return false;
}

bool canary_intact(const Placement& p) {
    for (size_t i = 0; i < p.front_gap_size; ++i)
        if (p.front_gap[i] != CANARY) return false;
    return true;
}

// Diagnostic only: reads the record while the stepping thread is stuck in it.
void watchdog(const CpuCore* cpu) {
    uint64_t last = ~0ull;
    int still = 0;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        uint64_t now = g_step.load(std::memory_order_relaxed);
        still = now == last ? still + 1 : 0;
        last = now;
        if (still < HANG_SECONDS) continue;
        char line[200];
        auto at = [&](int k) { return mem_read8(cpu, cpu->sregs[SEG_CS], uint16_t(cpu->ip + k)); };
        int n = std::snprintf(line, sizeof line,
                              "kelo-soak: cpu_step has not returned for %d s; CS:IP %04X:%04X, CX %04X, "
                              "bytes from IP-4: %02X %02X %02X %02X [%02X] %02X %02X %02X\n",
                              HANG_SECONDS, cpu->sregs[SEG_CS], cpu->ip, cpu->regs[REG_CX], at(-4), at(-3),
                              at(-2), at(-1), at(0), at(1), at(2), at(3));
        write_saved(line, size_t(n));
        report_death("hang");
        _exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t steps = 1000000;
    if (argc > 1) steps = std::strtoull(argv[1], nullptr, 10);
    if (argc > 2) g_seed = std::strtoull(argv[2], nullptr, 10);
    if (argc > 3 || steps == 0) {
        std::fprintf(stderr, "Usage: %s [STEPS [SEED]]\n", argv[0]);
        return 2;
    }
    g_rng.s = g_seed * 0x9E3779B97F4A7C15ull + 1;

    Placement p{};
    if (!place_core(&p)) {
        std::perror("kelo-soak: cannot map the CPU record");
        return 2;
    }
    CpuCore* cpu = p.cpu;

    // CPU messages go to a scratch file; our own lines go to the real stderr.
    std::fflush(stderr);
    g_saved_stderr = dup(2);
    FILE* scratch = std::tmpfile();
    if (g_saved_stderr < 0 || !scratch) {
        std::perror("kelo-soak: cannot redirect standard error");
        return 2;
    }
    g_capture_fd = fileno(scratch);
    dup2(g_capture_fd, 2);
    signal(SIGSEGV, on_fatal_signal);
    signal(SIGBUS, on_fatal_signal);
    signal(SIGFPE, on_fatal_signal);
    signal(SIGABRT, on_fatal_signal);
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(on_sanitizer_death);

    cpu_reset(cpu);
    cpu->port_in = soak_port_in;
    cpu->port_out = soak_port_out;
    cpu->int_hook = soak_interrupt;
    randomise(cpu);
    std::thread(watchdog, cpu).detach();

    uint64_t stops = 0, yields = 0, rerolls = 0, delivered_requests = 0;
    uint32_t step_count = 0;
    const char* problem = nullptr;
    uint64_t step = 0;
    for (; step < steps; ++step) {
        g_step.store(step, std::memory_order_relaxed);
        if (step % RERANDOMISE_EVERY == RERANDOMISE_EVERY - 1) {
            randomise(cpu);
            ++rerolls;
        }
        // From outside, as the timer tick would: wake a halted CPU, queue now and then.
        if ((cpu->halted && cpu->irq_count == 0) || g_rng.below(500) == 0) {
            uint8_t v = g_rng.below(4) ? 8 : uint8_t(g_rng.below(256));
            cpu_queue_interrupt(cpu, v);
            ++delivered_requests;
        }
        cpu->step_count = ++step_count;
        int r = cpu_step(cpu, 0);
        if (!check_invariants(cpu, p, step_count, &problem)) break;
        if (r == RUN_STOP) {
            ++stops;
            randomise(cpu);  // the machine would stop here; start a fresh one
        } else if (r == RUN_YIELD) {
            ++yields;
        } else if (r >= RUN_IDLE) {
            step_count = 0;
        } else if (r != RUN_CONTINUE) {
            problem = "cpu_step returned a negative RunState";
            break;
        }
        if ((step & 0xFFFF) == 0 && !canary_intact(p)) {
            problem = "memory in front of the CPU record was written";
            break;
        }
    }
    if (!problem && !canary_intact(p)) problem = "memory in front of the CPU record was written";

    off_t message_bytes = lseek(g_capture_fd, 0, SEEK_END);
    std::fflush(stderr);
    dup2(g_saved_stderr, 2);
    if (problem) {
        std::fprintf(stderr, "kelo-soak: %s at step %" PRIu64 " with seed %" PRIu64 "\n", problem, step,
                     g_seed);
        return 1;
    }
    std::printf("kelo-soak: %" PRIu64 " steps with seed %" PRIu64 ": %" PRIu64 " stops, %" PRIu64
                " yields, %" PRIu64 " service calls, %" PRIu64 " queued requests, %" PRIu64
                " re-randomised states, %lld bytes of CPU messages\n",
                steps, g_seed, stops, yields, g_hook_calls, delivered_requests, rerolls,
                static_cast<long long>(message_bytes));
    return 0;
}
