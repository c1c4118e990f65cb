// The real game saves Town onto a disk with too little room left: afterwards
// either the save is complete, or the game was told and the previous save of
// that name is as it was (the replace-on-close of a created file, seen
// through the whole game rather than one DOS call).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "machine/guest_fixture.h"

namespace {

class ZztSave : public GuestTest {
  protected:
    // Copies the game beside a previous save, plays Town and saves it as
    // SAVED.SAV; the screen afterwards.
    std::string play_and_save(const fs::path& zzt) {
        for (const char* f : {"ZZT.EXE", "ZZT.DAT", "TOWN.ZZT"}) {
            fs::copy_file(zzt / f, root / f);
            fs::permissions(root / f, fs::perms::owner_read | fs::perms::owner_write);
        }
        write_host_file(root / "SAVED.SAV", PREVIOUS);
        restart();
        EXPECT_TRUE(pc->load((root / "ZZT.EXE").string(), "TOWN.ZZT"));
        pc->schedule_key(1000, 'k', 0x25);
        pc->schedule_key(1100, 'c', 0x2E);
        pc->schedule_key(1200, 0x0D, 0x1C);
        pc->schedule_key(3000, 'p', 0x19);
        pc->schedule_key(4000, 0, 0x4B);  // a step left ends the pause play starts in
        pc->schedule_key(5000, 's', 0x1F);
        pc->schedule_key(6000, 0x0D, 0x1C);
        run_for(9000);
        return pc->screen_string();
    }
    void end_run() {
        ems_release_all(machine());
        pc.reset();
    }
    static constexpr const char* PREVIOUS = "the previous save";
};

TEST_F(ZztSave, FullDiskKeepsThePreviousSaveOrCompletesIt) {
    const fs::path zzt = fs::path(KELO_SHARED_DIR) / "guests" / "zzt";
    if (!fs::exists(zzt / "ZZT.EXE")) GTEST_SKIP() << "ZZT.EXE not found in " << zzt;
    // The save on a roomy disk, for comparison.
    std::string roomy_screen = play_and_save(zzt);
    const std::string complete = read_host_file(root / "SAVED.SAV");
    ASSERT_NE(complete, PREVIOUS) << "the game did not save\n" << roomy_screen;
    end_run();
    for (const auto& e : fs::directory_iterator(root)) fs::remove_all(e.path());

    // Room for the game and 48 KB more.
    if (!mount_small_disk("212k")) GTEST_SKIP() << "a small tmpfs cannot be mounted as drive C: here";
    std::string screen = play_and_save(zzt);
    const std::string saved = read_host_file(root / "SAVED.SAV");
    if (saved != complete) {
        EXPECT_TRUE(saved == PREVIOUS)
            << "a cut-short save of " << saved.size() << " bytes (a complete one has " << complete.size()
            << ") took the place of the previous one";
        EXPECT_NE(screen.find("DOS Error"), std::string::npos) << "the game was not told\n" << screen;
    }
    const std::set<std::string> game = {"SAVED.SAV", "TOWN.ZZT", "ZZT.DAT", "ZZT.EXE"};
    EXPECT_EQ(root_names(), game)
        << "the game leaves its save open after the error; nothing else may be there";
    end_run();  // the end of the run closes what the game left open
    EXPECT_EQ(read_host_file(root / "SAVED.SAV"), saved);
    EXPECT_EQ(root_names(), game);
}

}  // namespace
