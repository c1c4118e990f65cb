// DOS memory control blocks. See dos_memory.h.
#include "machine/dos_memory.h"

#include <algorithm>

#include "machine/dos_errors.h"
#include "machine/service_regs.h"

namespace {

constexpr uint8_t MCB_MORE = 'M';
constexpr uint8_t MCB_LAST = 'Z';
constexpr uint16_t OWNER_FREE = 0;

struct Block {
    uint16_t mcb;  // segment of the control block; the block starts one paragraph on
    uint8_t kind;
    uint16_t owner;
    uint16_t size;
};

uint32_t mcb_address(uint16_t mcb) { return uint32_t(mcb) << 4; }

Block read_block(const CpuCore* cpu, uint16_t mcb) {
    uint32_t a = mcb_address(mcb);
    return Block{mcb, phys_read8(cpu, a), phys_read16(cpu, a + 1), phys_read16(cpu, a + 3)};
}

void write_block(CpuCore* cpu, const Block& b) {
    uint32_t a = mcb_address(b.mcb);
    phys_write8(cpu, a, b.kind);
    phys_write16(cpu, a + 1, b.owner);
    phys_write16(cpu, a + 3, b.size);
}

// A new control block: the header fields, the rest of its paragraph zero.
void make_block(CpuCore* cpu, const Block& b) {
    for (uint32_t i = 5; i < 16; ++i) phys_write8(cpu, mcb_address(b.mcb) + i, 0);
    write_block(cpu, b);
}

uint32_t block_end(const Block& b) { return uint32_t(b.mcb) + 1 + b.size; }

// The chain of blocks of the machine's arena. Every operation reports 0, or
// DOS_ERROR_ARENA_TRASHED when it met a broken block (and changed nothing
// from there on).
class Arena {
  public:
    explicit Arena(Machine* m) : cpu_(&m->cpu), first_(m->dos.arena_first), end_(m->dos.arena_end) {}

    bool present() const { return first_ != 0 && end_ > first_; }

    // The block at mcb, checked: 0, or error 7 when it is not a block that
    // fits in the arena.
    int at(uint16_t mcb, Block* b) const {
        *b = read_block(cpu_, mcb);
        if (b->kind != MCB_MORE && b->kind != MCB_LAST) return DOS_ERROR_ARENA_TRASHED;
        uint32_t end = block_end(*b);
        if (b->kind == MCB_MORE ? end >= end_ : end > end_) return DOS_ERROR_ARENA_TRASHED;
        return 0;
    }

    // A free block swallows the free blocks right after it.
    int join_free(Block* b) {
        while (b->owner == OWNER_FREE && b->kind == MCB_MORE) {
            Block next;
            if (int e = at(uint16_t(block_end(*b)), &next)) return e;
            if (next.owner != OWNER_FREE) break;
            b->kind = next.kind;
            b->size = uint16_t(b->size + 1 + next.size);
            write_block(cpu_, *b);
        }
        return 0;
    }

    // Visits every block in order (free runs joined first); f returns true to
    // stop. 0, or error 7.
    template <typename F>
    int walk(F f) {
        uint16_t mcb = first_;
        for (;;) {
            Block b;
            if (int e = at(mcb, &b)) return e;
            if (int e = join_free(&b)) return e;
            if (f(b)) return 0;
            if (b.kind == MCB_LAST) return 0;
            mcb = uint16_t(block_end(b));
        }
    }

    // The block whose data starts at segment `segment`: 0, 7, or 9 when no block does.
    int find(uint16_t segment, Block* found) {
        bool hit = false;
        int e = walk([&](const Block& b) {
            if (uint16_t(b.mcb + 1) != segment) return false;
            *found = b;
            hit = true;
            return true;
        });
        if (e) return e;
        return hit ? 0 : DOS_ERROR_INVALID_BLOCK;
    }

    // Cuts b down to size paragraphs; what is left over becomes a free block
    // (joined with a free one after it).
    int split(Block* b, uint16_t size) {
        if (b->size == size) return 0;
        Block rest{uint16_t(b->mcb + 1 + size), b->kind, OWNER_FREE, uint16_t(b->size - size - 1)};
        b->kind = MCB_MORE;
        b->size = size;
        write_block(cpu_, *b);
        make_block(cpu_, rest);
        return join_free(&rest);
    }

  private:
    CpuCore* cpu_;
    uint16_t first_;
    uint16_t end_;
};

void succeed(CpuCore* cpu) { set_flag(cpu, FLAG_CF, false); }
void fail(CpuCore* cpu, uint16_t error) {
    cpu->regs[REG_AX] = error;
    set_flag(cpu, FLAG_CF, true);
}

}  // namespace

void dos_memory_init(Machine* m, uint16_t psp, uint32_t top, uint16_t environment) {
    top = std::min<uint32_t>(top, DOS_ARENA_LIMIT);
    m->dos.arena_first = m->dos.arena_end = 0;
    const uint32_t below = environment ? uint32_t(environment) + 2 : 1;  // the blocks' control blocks too
    if (psp < below || top <= psp) return;
    m->dos.arena_first = uint16_t(psp - below);
    m->dos.arena_end = uint16_t(top);
    if (environment) make_block(&m->cpu, Block{m->dos.arena_first, MCB_MORE, psp, environment});
    make_block(&m->cpu, Block{uint16_t(psp - 1), MCB_LAST, psp, uint16_t(top - psp)});
}

void dos_allocate_memory(Machine* m) {
    Arena arena(m);
    CpuCore* cpu = &m->cpu;
    const uint16_t want = cpu->regs[REG_BX];
    if (!arena.present()) {
        cpu->regs[REG_BX] = 0;
        fail(cpu, DOS_ERROR_NOT_ENOUGH_MEMORY);
        return;
    }
    bool found = false;
    Block chosen{};
    uint16_t largest = 0;
    int e = arena.walk([&](const Block& b) {
        if (b.owner != OWNER_FREE) return false;
        if (b.size >= want) {
            chosen = b;
            found = true;
            return true;
        }
        largest = std::max(largest, b.size);
        return false;
    });
    if (e == 0 && found) e = arena.split(&chosen, want);
    if (e) {
        fail(cpu, uint16_t(e));
        return;
    }
    if (!found) {
        cpu->regs[REG_BX] = largest;
        fail(cpu, DOS_ERROR_NOT_ENOUGH_MEMORY);
        return;
    }
    chosen.owner = m->dos.psp_segment;
    write_block(cpu, chosen);
    cpu->regs[REG_AX] = uint16_t(chosen.mcb + 1);
    succeed(cpu);
}

void dos_free_memory(Machine* m) {
    Arena arena(m);
    CpuCore* cpu = &m->cpu;
    Block b;
    int e = arena.present() ? arena.find(cpu->sregs[SEG_ES], &b) : DOS_ERROR_INVALID_BLOCK;
    if (e) {
        fail(cpu, uint16_t(e));
        return;
    }
    b.owner = OWNER_FREE;
    write_block(cpu, b);
    if ((e = arena.join_free(&b)) != 0) {
        fail(cpu, uint16_t(e));
        return;
    }
    succeed(cpu);
}

void dos_resize_memory(Machine* m) {
    Arena arena(m);
    CpuCore* cpu = &m->cpu;
    const uint16_t want = cpu->regs[REG_BX];
    Block b;
    int e = arena.present() ? arena.find(cpu->sregs[SEG_ES], &b) : DOS_ERROR_INVALID_BLOCK;
    if (e == 0 && want > b.size && b.kind == MCB_MORE) {
        // Growing: the free blocks after it join it, as far as they go.
        Block next;
        e = arena.at(uint16_t(block_end(b)), &next);
        if (e == 0) e = arena.join_free(&next);
        if (e == 0 && next.owner == OWNER_FREE) {
            b.kind = next.kind;
            b.size = uint16_t(b.size + 1 + next.size);
            write_block(cpu, b);
        }
    }
    if (e) {
        fail(cpu, uint16_t(e));
        return;
    }
    if (want > b.size) {
        // As DOS does, the block is left as large as it could be made.
        cpu->regs[REG_BX] = b.size;
        fail(cpu, DOS_ERROR_NOT_ENOUGH_MEMORY);
        return;
    }
    if ((e = arena.split(&b, want)) != 0) {
        fail(cpu, uint16_t(e));
        return;
    }
    succeed(cpu);
}
