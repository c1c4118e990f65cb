// The OpenGL renderer's failure path without a display: SDL's dummy video
// driver has no OpenGL. Drawing is compared with the software renderer's
// pixels in the window runs (tests/e2e, case renderers).
#include <gtest/gtest.h>

#include "frontend/sdl_test_env.h"
#include "render/gl_renderer.h"

namespace {

TEST(GlRenderer, AFailedInitLeavesNothingOpenAndTheDriverHintAsItWas) {
    ASSERT_TRUE(sdl_test_video()) << SDL_GetError();
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    // Twice: a failed init leaves nothing that makes the next one differ.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(gl_renderer_ops.init("kelo test", 8, 14), -1);
        EXPECT_STRNE(SDL_GetError(), "");
        EXPECT_EQ(gl_renderer_ops.get_window(), nullptr);
        ASSERT_NE(SDL_GetHint(SDL_HINT_RENDER_DRIVER), nullptr);
        EXPECT_STREQ(SDL_GetHint(SDL_HINT_RENDER_DRIVER), "software");
    }
    // No window of it is left behind.
    EXPECT_EQ(SDL_GetWindowFromID(1), nullptr);
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, nullptr);
}

}  // namespace
